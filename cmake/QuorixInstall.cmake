# Installation and packages: the runtime library, the development files
# (headers, the unversioned library link, pkg-config and CMake package
# files), and the tools (quorix, quorix-sim, the udev rule).
#
#   cmake --install build/normal --prefix /opt/quorix
#   cpack --config build/normal/CPackConfig.cmake     # three .deb files and their -dbgsym
#
# The installed tree is relocatable: the tools find the library through a
# run path relative to themselves, pkg-config and CMake from their own place.

# Debian's multiarch library folder (lib/x86_64-linux-gnu) under any prefix,
# not only /usr as GNUInstallDirs chooses it: the packages are built from a
# /usr/local configuration, and /usr/local/lib/<multiarch> is on the loader's
# path too.  Chosen once per build folder, so that a value set by hand stays.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT QUORIX_LIBDIR_CHOSEN)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
        CACHE PATH "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
  endif()
  set(QUORIX_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR has been chosen")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorixSDK)

install(TARGETS QuorixSDK EXPORT QuorixSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/quorix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development FILES_MATCHING PATTERN "*.h")

install(EXPORT QuorixSDKTargets NAMESPACE QuorixSDK::
  DESTINATION ${QUORIX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(packaging/QuorixSDKConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorixSDKConfig.cmake INSTALL_DESTINATION ${QUORIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorixSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorixSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/QuorixSDKConfigVersion.cmake
  DESTINATION ${QUORIX_CMAKE_DIR} COMPONENT Development)

# pkg-config finds the prefix from the file's own place, so the tree can be
# installed under any --prefix and moved.
file(RELATIVE_PATH QUORIX_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QUORIX_PC_TO_PREFIX "${QUORIX_PC_TO_PREFIX}")
configure_file(packaging/quorix-sdk.pc.in ${PROJECT_BINARY_DIR}/quorix-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorix-sdk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

foreach(tool quorix quorix-sim)
  if(TARGET ${tool})
    # A tool that links the shared library finds it beside itself, in the
    # installed tree, wherever that tree is: bin/../lib/<multiarch>.
    get_target_property(tool_links ${tool} LINK_LIBRARIES)
    if("QuorixSDK" IN_LIST tool_links)
      file(RELATIVE_PATH tool_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_lib}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()

# Manual pages (gzip-compressed, as Debian ships them) and the bash
# completion, once they exist.  Adding one changes its folder, which makes
# the build configure again and pick it up.  Files are compressed when
# configuring (again whenever the source changes), so an install never
# depends on which targets were built; -n leaves out the time stamp, so
# packages are reproducible.
find_program(QUORIX_GZIP gzip)
function(quorix_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${QUORIX_GZIP} -9nc ${source} OUTPUT_FILE ${output}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
endfunction()
foreach(page quorix.1 quorix-sim.1)
  set(page_source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  if(EXISTS ${page_source} AND QUORIX_GZIP)
    quorix_gzip(${page_source} ${PROJECT_BINARY_DIR}/man/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT Tools)
  elseif(EXISTS ${page_source})
    install(FILES ${page_source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT Tools)
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/completion/quorix.bash)
  install(FILES tools/completion/quorix.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME quorix COMPONENT Tools)
endif()
foreach(folder docs/man docs tools/completion tools)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder})
  endif()
endforeach()
# udev looks in lib/udev/rules.d whatever the multiarch library directory.
install(FILES packaging/60-quorix.rules DESTINATION lib/udev/rules.d COMPONENT Tools)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development
  FILES_MATCHING PATTERN "*.md")

# Every Debian package carries usr/share/doc/<package>/copyright and
# changelog.gz.
set(QUORIX_DEB_PACKAGES Runtime libquorixsdk0 Development libquorixsdk-dev Tools quorix-tools)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
if(QUORIX_GZIP)
  set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  quorix_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${changelog_gz})
else()
  set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog)
endif()
while(QUORIX_DEB_PACKAGES)
  list(POP_FRONT QUORIX_DEB_PACKAGES component package)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
  install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endwhile()

# Debian packages, one per component: libquorixsdk0, libquorixsdk-dev and
# quorix-tools, the latter two depending on the first.  The shared library
# and the tools are stripped; their debugging information goes into
# libquorixsdk0-dbgsym and quorix-tools-dbgsym (found by build ID), when the
# build has any to give (Debug, RelWithDebInfo).
set(CPACK_PACKAGE_NAME quorix-sdk)
set(CPACK_PACKAGE_VENDOR "Quorix SDK developers")
set(CPACK_PACKAGE_CONTACT "Quorix SDK developers <sdk@quorix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Library and tools for Quorix instrument controller boxes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the runtime package (the only one with a shared object):
# packages built against libQuorixSDK.so.0 then get their dependency on
# libquorixsdk0 from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorixsdk0)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorixsdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quorix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
# dpkg-shlibdeps cannot see libQuorixSDK.so.0 in the runtime package being
# built beside the tools; the component dependency names it, the C and C++
# runtimes are named here.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "libQuorixSDK shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "libQuorixSDK development files: C headers, pkg-config and CMake package files")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "quorix command-line tool, quorix-sim controller simulator and the udev rule")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)

# The installed tree and the packages, checked from a fresh prefix.
# Sanitizer builds would need their runtime in the installed programs, so
# only plain builds run it.
if(QUORIX_BUILD_TESTS AND QUORIX_SANITIZE STREQUAL "")
  add_test(NAME quorix_packages
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/tests/package_test.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_SOURCE_DIR} ${CMAKE_INSTALL_LIBDIR} "${CMAKE_BUILD_TYPE}")
  set_tests_properties(quorix_packages PROPERTIES TIMEOUT 240)
endif()
