# Packages for users (scripts/package.sh makes them into build/packages/):
#   Linux:   QVNetTrans-1.2.0-Linux-x86_64.tar.gz: the whole install tree of
#            the `release` preset (library, header, CMake and pkg-config
#            files, the tools with their man pages, the licence), for any
#            prefix. The Debian packages are made by dpkg-buildpackage from
#            debian/, not by CPack.
#   Windows: QVNetTrans-1.2.0-win32-sdk.zip (the `mingw-release` preset) and
#            QVNetTrans-1.2.0-win64-sdk.zip (`mingw64-release`), the same
#            layout: the DLL, both import libraries, the header, the .def
#            file, a README on linking and the licence.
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
  # What the SDK's README says for this word size.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QVNT_SDK win64)
    set(QVNT_SDK_BITS 64)
    set(QVNT_SDK_MINGW x86_64-w64-mingw32)
    set(QVNT_SDK_MSVC_ARCH x64)
    set(QVNT_SDK_VS_PLATFORM x64)
    set(QVNT_SDK_EXPORT_NOTE "under its plain name: 64-bit Windows has one calling convention
and decorates no names, and both import libraries name it so.")
  else()
    set(QVNT_SDK win32)
    set(QVNT_SDK_BITS 32)
    set(QVNT_SDK_MINGW i686-w64-mingw32)
    set(QVNT_SDK_MSVC_ARCH x86)
    set(QVNT_SDK_VS_PLATFORM "Win32 (x86)")
    set(QVNT_SDK_EXPORT_NOTE "a __stdcall function, under its plain name. Both import libraries
map the name your compiler produces for it (_CreateNetTransClient@8) to that
export.")
  endif()
  set(CPACK_PACKAGE_FILE_NAME QVNetTrans-${PROJECT_VERSION}-${QVNT_SDK}-sdk)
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
