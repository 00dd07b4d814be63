# What `cmake --install` puts into a prefix, and the two ways a consumer finds
# it there: the CMake package QVNetTrans (target QVNetTrans::QVNetTrans) and
# pkg-config's qvnettrans.
#
#   Linux:   lib/libQVNetTrans.so{,.1,.1.2.0}, include/QVNetTrans.h,
#            lib/cmake/QVNetTrans/, lib/pkgconfig/qvnettrans.pc,
#            share/doc/QVNetTrans/CHANGELOG.md (cmake/packages.cmake)
#   Windows: bin/QVNetTrans.dll, lib/libQVNetTrans.dll.a (MinGW),
#            lib/QVNetTrans.lib (MSVC, when LLVM's dlltool made it) and
#            lib/QVNetTrans.def, include/QVNetTrans.h,
#            lib/cmake/QVNetTrans/, lib/pkgconfig/qvnettrans.pc
#   the MIT licence: share/doc/QVNetTrans/LICENSE (Windows: LICENSE.txt)
#   with the tools (QVNT_BUILD_TOOLS, on in a build of its own): bin/qvnt_server,
#            bin/qvnt_log, bin/qvnt_check and, on Linux, their man pages in
#            share/man/man1/, and the protocol document that qvnt_check cites:
#            share/doc/QVNetTrans/protocol.md and vectors.json
#   the project's own Windows install (the SDK): protocol.md and vectors.json
#            at the top, beside the README
#   tests/consumers/consumer_test.sh (stage) checks the Linux list file by file.
include(CMakePackageConfigHelpers)

set(QVNT_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QVNetTrans)

install(TARGETS QVNetTrans EXPORT QVNetTransTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The definitions and the MSVC import library made from them (the 32-bit
# ones map the decorated __stdcall name to the plain export).
if(WIN32)
  get_target_property(qvnt_def QVNetTrans QVNT_DEF_FILE)
  install(FILES ${qvnt_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  get_target_property(qvnt_msvc_lib QVNetTrans QVNT_MSVC_IMPORT_LIB)
  if(qvnt_msvc_lib)
    install(FILES ${qvnt_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
endif()

install(EXPORT QVNetTransTargets NAMESPACE QVNetTrans::
  FILE QVNetTransTargets.cmake
  DESTINATION ${QVNT_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QVNetTransConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QVNetTransConfig.cmake
  INSTALL_DESTINATION ${QVNT_CMAKE_PACKAGE_DIR})
# A consumer built for 1.x accepts any 1.y with y at least its own minor; the
# 32-bit Windows package does not suit a 64-bit consumer, nor the reverse.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QVNetTransConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QVNetTransConfig.cmake
              ${PROJECT_BINARY_DIR}/QVNetTransConfigVersion.cmake
  DESTINATION ${QVNT_CMAKE_PACKAGE_DIR} COMPONENT development)

# qvnettrans.pc names its folders relative to its own place, so that an
# unpacked archive works wherever it lies; a system package, whose prefix is
# fixed, names it as it is (QVNT_PKGCONFIG_RELOCATABLE OFF, as debian/rules
# sets it), as the system's own .pc files do.
option(QVNT_PKGCONFIG_RELOCATABLE
  "qvnettrans.pc finds its prefix from its own place (else the install prefix, literally)" ON)
if(QVNT_PKGCONFIG_RELOCATABLE)
  file(RELATIVE_PATH qvnt_pc_to_prefix
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" qvnt_pc_to_prefix "${qvnt_pc_to_prefix}")
  set(qvnt_pc_prefix "\${pcfiledir}/${qvnt_pc_to_prefix}")
else()
  set(qvnt_pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvnettrans.pc.in
  ${PROJECT_BINARY_DIR}/qvnettrans.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvnettrans.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The licence goes wherever the library goes: share/doc/QVNetTrans/LICENSE
# (named here, not CMAKE_INSTALL_DOCDIR, which in a parent project is the
# parent's folder, whose own LICENSE this must not overwrite); in the
# project's own Windows install, the SDK, LICENSE.txt at the top, beside the
# README, where a Windows user looks first.
if(WIN32 AND PROJECT_IS_TOP_LEVEL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
    COMPONENT runtime)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/QVNetTrans COMPONENT runtime)
endif()

# The protocol document, which every qvnt_check message cites, and the golden
# datagrams it links to: for server authors, so with the tools (the Debian
# package qvnettrans-tools moves them to /usr/share/doc/qvnettrans-tools/),
# and in the Windows SDK, which has no tools, beside its README.
set(qvnt_protocol_docs ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/vectors.json)
if(WIN32 AND PROJECT_IS_TOP_LEVEL)
  install(FILES ${qvnt_protocol_docs} DESTINATION . COMPONENT development)
elseif(QVNT_BUILD_TOOLS)
  install(FILES ${qvnt_protocol_docs}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/QVNetTrans COMPONENT tools)
endif()

# A man page for each tool installed before this point (tools/CMakeLists.txt),
# made from its --help; a cross build cannot run the tools, and Windows has
# no man.
if(QVNT_BUILD_TOOLS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  install(CODE "set(QVNT_MAN_VERSION \"${PROJECT_VERSION}\")
set(QVNT_MAN_DIR \"${CMAKE_INSTALL_MANDIR}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/tool_man_pages.cmake\")"
    COMPONENT tools)
endif()
