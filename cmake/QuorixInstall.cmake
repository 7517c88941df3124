# Installation and packages: the runtime library, the development files
# (headers, the unversioned library link, pkg-config and CMake package
# files), and the tools (quorix, quorix-sim, the udev rule).
#
#   cmake --install build/normal --prefix /opt/quorix
#   cpack --config build/normal/CPackConfig.cmake     # three .deb files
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
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()
# udev looks in lib/udev/rules.d whatever the multiarch library directory.
install(FILES packaging/60-quorix.rules DESTINATION lib/udev/rules.d COMPONENT Tools)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Development
  FILES_MATCHING PATTERN "*.md")

# Debian packages, one per component: libquorixsdk0, libquorixsdk-dev and
# quorix-tools, the latter two depending on the first.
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
include(CPack)
