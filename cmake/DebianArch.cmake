# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# FLASHTOOLS_DEB_ARCH: the Debian architecture the programs are built for
# (armhf for the device), or empty on the host, where dpkg knows it itself.
# Names the cross test packages (zlib1g-dev:armhf) and the package's architecture.
set(FLASHTOOLS_DEB_ARCH "")
if(CMAKE_CROSSCOMPILING)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
      COMMAND ${DPKG_ARCHITECTURE} -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE FLASHTOOLS_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    set(FLASHTOOLS_DEB_ARCH armhf)
  endif()
endif()
