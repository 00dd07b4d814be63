# Packages for users (scripts/package.sh makes them into build/packages/):
#   Linux:   QVNetTrans-1.1.0-Linux-x86_64.tar.gz (everything), and two .deb
#            packages: libqvnettrans1 (the shared library) and
#            libqvnettrans-dev (header, development link, CMake and pkg-config
#            files).
#   Windows: QVNetTrans-1.1.0-win32-sdk.zip: the DLL, both import libraries,
#            the header, the .def file and a README on linking.
set(CPACK_PACKAGE_NAME QVNetTrans)
set(CPACK_PACKAGE_VENDOR "QVNetTrans developers")
set(QVNT_PACKAGE_CONTACT "QVNetTrans developers" CACHE STRING
  "Maintainer named in the Debian packages, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${QVNT_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME QVNetTrans-${PROJECT_VERSION}-win32-sdk)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/sdk/README-windows-sdk.txt
    ${PROJECT_BINARY_DIR}/README-windows-sdk.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README-windows-sdk.txt
    DESTINATION . RENAME README.txt COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT development)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME QVNetTrans-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

  # The tarball holds everything; the Debian packages split it.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqvnettrans${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqvnettrans-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libqvnettrans${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  # shlibs and the ldconfig trigger for the library package.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "QVNetTrans shared library")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "QVNetTrans header, CMake package and pkg-config file")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()

include(CPack)
