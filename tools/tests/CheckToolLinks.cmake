cmake_policy(VERSION 3.25)
# Fails when the quorix executable defines a C API function itself instead
# of calling libQuorixSDK.so's.
execute_process(COMMAND nm --defined-only ${TOOL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${TOOL}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [TtWw] quorix[A-Za-z0-9_]*" defined "${out}")
if(defined)
  message(FATAL_ERROR "the tool defines C API functions of its own: ${defined}")
endif()
execute_process(COMMAND readelf -d ${TOOL} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "libQuorixSDK\\.so\\.0")
  message(FATAL_ERROR "the tool does not load libQuorixSDK.so.0")
endif()
# The simulator brings the packet codec along, nothing with process-wide
# state: a second runtime log, connection manager or callback system beside
# the library's would be a surprise.
string(REGEX MATCHALL "[0-9a-fA-F]+ [TtWwBbDd] [^\n]*getInstance[^\n]*" singletons "${out}")
if(singletons)
  message(FATAL_ERROR "the tool carries a copy of the library's singletons: ${singletons}")
endif()
