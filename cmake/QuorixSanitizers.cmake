# Sanitizer builds apply to everything, third-party code compiled here included.
#
# Their debug information is line tables only (-g1, clang: line tables only):
# what a sanitizer report needs to name file and line of every frame, at a
# quarter less compile time than full information, which a sanitizer build
# (there to run the suite) has no other use for.
if(NOT QUORIX_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()
if(QUORIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang links the runtime of UBSan's C++ checks (and the C++ library it
  # needs) only into C++ programs; a C program linking the instrumented
  # libQuorixSDK.so needs them too.
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime>")
    set(CMAKE_C_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES} -lstdc++")
  endif()
elseif(QUORIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QUORIX_SANITIZE STREQUAL "fuzzer")
  # clang only: everything instrumented for libFuzzer's coverage, with ASan
  # and UBSan; the fuzz programs add -fsanitize=fuzzer (its main) themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT QUORIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORIX_SANITIZE must be empty, address, thread or fuzzer")
endif()
