# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# Everything the tests need beyond a compiler. When anything is missing the
# configure stops with one message that says what is missing and names the
# Debian packages of this build's tests (scripts/test-packages.txt), so a
# newcomer is not sent round one package at a time.
include(${CMAKE_CURRENT_LIST_DIR}/DebianArch.cmake)

set(missing "")
macro(flashtools_need found what)
  if(NOT ${found})
    list(APPEND missing "${what}")
  endif()
endmacro()

if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(GOOGLETEST_SOURCE /usr/src/googletest)
endif()
flashtools_need(GOOGLETEST_SOURCE "GoogleTest's source")

# Oracles: zlib's crc32, libfdt. A cross build links the target's libraries
# with the architecture-free headers.
find_library(ZLIB_LIBRARY NAMES z)
find_file(ZLIB_HEADER zlib.h PATHS /usr/include NO_DEFAULT_PATH)
find_library(FDT_LIBRARY NAMES fdt libfdt.so.1)
find_file(FDT_HEADER libfdt.h PATHS /usr/include NO_DEFAULT_PATH)
flashtools_need(ZLIB_LIBRARY "zlib for ${CMAKE_SYSTEM_PROCESSOR}")
flashtools_need(ZLIB_HEADER zlib.h)
flashtools_need(FDT_LIBRARY "libfdt for ${CMAKE_SYSTEM_PROCESSOR}")
flashtools_need(FDT_HEADER libfdt.h)

# Tools the tests run: to make their inputs, to lint the manual pages, to
# see what a program asked of the kernel.
find_program(DTC_PROGRAM dtc)
find_program(STRACE_PROGRAM strace)
find_program(MKFS_JFFS2_PROGRAM mkfs.jffs2 PATHS /usr/sbin /sbin)
find_program(MANDOC_PROGRAM mandoc)
find_file(FAKETIME_LIBRARY libfaketime.so.1
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
flashtools_need(DTC_PROGRAM dtc)
flashtools_need(MKFS_JFFS2_PROGRAM mkfs.jffs2)
flashtools_need(MANDOC_PROGRAM mandoc)
flashtools_need(STRACE_PROGRAM strace)
flashtools_need(FAKETIME_LIBRARY "libfaketime for ${CMAKE_SYSTEM_PROCESSOR}")
# The test package's Python interpreter unless one is given, here and for
# GoogleTest's own search: one earlier on PATH (a version manager's shim) can
# take many times as long to start, and each search starts it a dozen times.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
# The device lab's chroot runs the programs built static on musl.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm" AND NOT FLASHTOOLS_STATIC_PROGRAMS)
  find_file(MUSL_ARMHF_LIBRARY libc.a PATHS /usr/lib/arm-linux-musleabihf
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  flashtools_need(MUSL_ARMHF_LIBRARY "musl for armhf")
endif()
# The tests of a cross build run under the emulator the toolchain file
# found; those of a host build once more under valgrind.
if(CMAKE_CROSSCOMPILING)
  flashtools_need(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
else()
  find_program(VALGRIND_PROGRAM valgrind)
  flashtools_need(VALGRIND_PROGRAM valgrind)
  # The fault sweep (strace, above) and the static checks of the product code.
  find_package(Python3 COMPONENTS Interpreter)
  flashtools_need(Python3_Interpreter_FOUND python3)
  find_program(CLANG_TIDY_PROGRAM NAMES clang-tidy-14 clang-tidy)
  flashtools_need(CLANG_TIDY_PROGRAM clang-tidy)
endif()

if(missing)
  # The packages for every build, and those for this cross build's architecture.
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/test-packages.txt lines REGEX "^[^# ]")
  set(packages "")
  foreach(line IN LISTS lines)
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words package)
    if("all" IN_LIST words OR (FLASHTOOLS_DEB_ARCH AND FLASHTOOLS_DEB_ARCH IN_LIST words))
      list(APPEND packages ${package})
    endif()
  endforeach()
  list(JOIN missing ", " what)
  list(JOIN packages " " names)
  message(FATAL_ERROR
    "The tests need what is not installed here: ${what}. Install the packages "
    "that the tests of this build need with\n"
    "  apt-get install -y --no-install-recommends ${names}\n"
    "(scripts/install-deps.sh installs everything every build needs), or "
    "configure with -DBUILD_TESTING=OFF to build only the programs, which need "
    "nothing beyond a C++ compiler, CMake and gzip.")
endif()
