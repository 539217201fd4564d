# SPDX-License-Identifier: Apache-2.0
# Compiler and linker flags for the shipped executables, outside the
# sanitizer tree (whose instrumentation they would only get in the way of).
#
# Hardening as Debian builds its packages: dpkg-buildflags with every
# hardening feature on gives fortified libc calls (-D_FORTIFY_SOURCE=2),
# the stack protector, and relro with immediate binding; GCC on Debian makes
# position-independent executables by default. Its -g and -O2 are dropped,
# since the build type picks the optimisation and cpack strips the
# executables, and so is its -ffile-prefix-map, which names the directory
# cmake happens to run in.
#
# Reproducible paths: __FILE__ in OpenCV's assertion macros, expanded in our
# own sources, would otherwise put the absolute path of every source file
# into the executables; the source and build trees are mapped to ".".
if(LOOM_SANITIZE)
  return()
endif()

find_program(LOOM_DPKG_BUILDFLAGS dpkg-buildflags)
if(LOOM_DPKG_BUILDFLAGS)
  function(loom_dpkg_buildflags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${LOOM_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  loom_dpkg_buildflags(CPPFLAGS loom_cppflags)
  loom_dpkg_buildflags(CXXFLAGS loom_cxxflags)
  loom_dpkg_buildflags(LDFLAGS loom_ldflags)
  add_compile_options(${loom_cppflags} ${loom_cxxflags})
  add_link_options(${loom_ldflags})
else()
  message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
endif()

add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
