# Packages for users (scripts/package.sh makes them into build/packages/):
#   Linux:   QVNetTrans-1.2.0-Linux-x86_64.tar.gz: the whole install tree of
#            the `release` preset (library, header, CMake and pkg-config
#            files, the tools with their man pages, the licence), for any
#            prefix. The Debian packages are made by dpkg-buildpackage from
#            debian/, not by CPack.
#   Windows: QVNetTrans-1.2.0-win32-sdk.zip: the DLL, both import libraries,
#            the header, the .def file, a README on linking and the licence.
set(CPACK_PACKAGE_NAME QVNetTrans)
set(CPACK_PACKAGE_VENDOR "The QVNetTrans authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Everything a component of the install rules holds; the tools component is
# there only when the tools are built.
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME QVNetTrans-${PROJECT_VERSION}-win32-sdk)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/sdk/README-windows-sdk.txt
    ${PROJECT_BINARY_DIR}/README-windows-sdk.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README-windows-sdk.txt
    DESTINATION . RENAME README.txt COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT development)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME QVNetTrans-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
endif()

include(CPack)
