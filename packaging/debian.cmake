# SPDX-License-Identifier: Apache-2.0
# cpack -G DEB in the build tree: one package with both tools, their models
# and licence notices, and the manual pages, installed under /usr. Its
# dependencies come from dpkg-shlibdeps, i.e. from the shared libraries the
# executables actually link.
set(LOOM_PACKAGE_MAINTAINER "loom maintainers <maintainers@loom-tools.org>" CACHE STRING
  "Maintainer field of the Debian package")
# Build trees configured before the project had an address keep the old
# placeholder in their cache; it is no address at all, so it is replaced.
if(LOOM_PACKAGE_MAINTAINER STREQUAL "loom maintainers <loom@localhost>")
  set(LOOM_PACKAGE_MAINTAINER "loom maintainers <maintainers@loom-tools.org>" CACHE STRING
    "Maintainer field of the Debian package" FORCE)
endif()

# Documentation under <datadir>/doc/loom, as Debian wants it: the
# machine-readable copyright file (the project and every shipped model, each
# with its copyright line and licence; Apache-2.0 by reference to Debian's
# common-licenses, as policy asks), the changelog (compressed, under the name
# a native package uses) and the models' notes.
configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in" "${CMAKE_BINARY_DIR}/packaging/copyright" @ONLY)

find_program(LOOM_GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  COMMAND ${LOOM_GZIP} -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  COMMENT "Compressed changelog"
  VERBATIM)
add_custom_target(loom_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${PROJECT_SOURCE_DIR}/models/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR}/models)

# As dh_strip does: the compilers' version notes (.comment, from every object
# file linked in) are of no use in an installed executable. cpack strips the
# symbols afterwards.
install(CODE "
  foreach(tool figureloom alphaloom)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${tool}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

# The networks (about 7 MB, 80 % of the package) are read by these two
# executables only and change with them, so they stay in this package;
# lintian's note about a large /usr/share is answered here.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides" DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME loom)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME loom)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${LOOM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "person masks and alpha mattes for every frame of a video")
set(CPACK_PACKAGE_DESCRIPTION "figureloom writes a person mask for every frame of a video as a stream of
PGM images; alphaloom writes the alpha matte of a compiled MODNet model for
every frame of a 1280x720 video as raw 8-bit frames. Both report progress as
JSON lines on standard error, and pipe into ffmpeg. The person detection,
person segmentation and face detection models they use ship with them, with
their licences.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
