# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# A Debian binary package of what `cmake --install` puts in place: the
# stripped programs (<build>/programs.txt), their manual pages, the copyright file, the changelog
# and lintian's notes on two of its findings, nothing else. Two builds of one
# commit give the same bytes.
#   cpack --preset armhf        build/armhf/packages/flashtools_<version>_armhf.deb
#   cpack --preset host         build/host/packages/flashtools_<version>_<arch>.deb
# or the `package` target of any build folder (into <build>/packages).
include(${CMAKE_CURRENT_LIST_DIR}/DebianArch.cmake)

set(FLASHTOOLS_MAINTAINER "Flash tools maintainers <maintainers@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One line for each program that ships, its manual page's summary beside it.
get_property(programs GLOBAL PROPERTY FLASHTOOLS_PROGRAMS)
set(width 0)
foreach(program IN LISTS programs)
  string(LENGTH ${program} length)
  if(length GREATER width)
    set(width ${length})
  endif()
endforeach()
set(CPACK_PACKAGE_DESCRIPTION
    "Small programs that the update and maintenance scripts of an embedded\n"
    "ARM device run on raw flash contents:\n")
foreach(program IN LISTS programs)
  get_property(summary GLOBAL PROPERTY FLASHTOOLS_SUMMARY_${program})
  string(LENGTH ${program} length)
  math(EXPR pad "${width} - ${length}")
  string(REPEAT " " ${pad} padding)
  list(APPEND CPACK_PACKAGE_DESCRIPTION " ${program}${padding} - ${summary}\n")
endforeach()
list(APPEND CPACK_PACKAGE_DESCRIPTION
    "They answer on standard output, standard error and in their exit status,\n"
    "and need no library but the C library.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${FLASHTOOLS_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The time stamps inside: SOURCE_DATE_EPOCH, by default the last commit's time.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/SourceDateEpoch.cmake)
set(CPACK_FLASHTOOLS_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(FLASHTOOLS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FLASHTOOLS_DEB_ARCH})
endif()
# dpkg-shlibdeps reads the ELF files, so it names libc6 with the version the
# programs need, for armhf too (from the multiarch libc6:armhf that
# scripts/install-deps.sh installs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
