# Everything the tests need beyond a compiler, each with the Debian package
# that brings it. A missing one stops the configure with one message that
# names them all, so a newcomer is not sent round one package at a time.
include(${CMAKE_CURRENT_LIST_DIR}/DebianArch.cmake)
if(FLASHTOOLS_DEB_ARCH)
  set(target_arch ":${FLASHTOOLS_DEB_ARCH}")
else()
  set(target_arch "")
endif()

set(missing_packages "")
macro(flashtools_need found package)
  if(NOT ${found})
    list(APPEND missing_packages ${package})
  endif()
endmacro()

if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(GOOGLETEST_SOURCE /usr/src/googletest)
endif()
flashtools_need(GOOGLETEST_SOURCE googletest)

# Oracles: zlib's crc32, libfdt. A cross build links the target's libraries
# (Debian ships one libfdt-dev at a time: the armhf runtime library with the
# architecture-free headers).
find_library(ZLIB_LIBRARY NAMES z)
find_file(ZLIB_HEADER zlib.h PATHS /usr/include NO_DEFAULT_PATH)
flashtools_need(ZLIB_LIBRARY zlib1g-dev${target_arch})
flashtools_need(ZLIB_HEADER zlib1g-dev)
find_library(FDT_LIBRARY NAMES fdt libfdt.so.1)
find_file(FDT_HEADER libfdt.h PATHS /usr/include NO_DEFAULT_PATH)
if(CMAKE_CROSSCOMPILING)
  flashtools_need(FDT_LIBRARY libfdt1${target_arch})
else()
  flashtools_need(FDT_LIBRARY libfdt-dev)
endif()
flashtools_need(FDT_HEADER libfdt-dev)

# Tools the tests run to make their inputs.
find_program(DTC_PROGRAM dtc)
flashtools_need(DTC_PROGRAM device-tree-compiler)
find_program(MKFS_JFFS2_PROGRAM mkfs.jffs2 PATHS /usr/sbin /sbin)
flashtools_need(MKFS_JFFS2_PROGRAM mtd-utils)
find_file(FAKETIME_LIBRARY libfaketime.so.1
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
flashtools_need(FAKETIME_LIBRARY libfaketime${target_arch})

# The tests of a cross build run under the emulator the toolchain file found.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND missing_packages qemu-user-static)
endif()

if(missing_packages)
  list(REMOVE_DUPLICATES missing_packages)
  list(JOIN missing_packages " " names)
  message(FATAL_ERROR
    "The tests need packages that are not installed: ${names}\n"
    "Install them with\n"
    "  apt-get install -y --no-install-recommends ${names}\n"
    "(scripts/install-deps.sh installs everything the tests need), or configure "
    "with -DBUILD_TESTING=OFF to build only the programs, which need nothing "
    "beyond a C++ compiler and CMake.")
endif()
