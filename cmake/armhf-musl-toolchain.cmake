# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# Cross-build for the device with musl, each program one static file:
# ARMv7-A Cortex-A8, hard float. Debian's cross compiler for armhf (built for
# glibc) with musl's headers, start files and libc.a from musl-dev:armhf. The
# programs need nothing from the C++ library at run time, so none is linked.
#
# A static position-independent executable where musl has the start file for
# one (rcrt1.o): the program then moves to a random address at every start,
# as a dynamic one does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(triple arm-linux-gnueabihf)
set(musl_triple arm-linux-musleabihf)
find_program(CMAKE_C_COMPILER ${triple}-gcc)
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${triple}-g++ not found: apt-get install g++-arm-linux-gnueabihf")
endif()

# musl's headers, and its libraries and start files.
set(MUSL_INCLUDE_DIR /usr/include/${musl_triple} CACHE PATH "musl's headers for the device")
set(MUSL_LIBRARY_DIR /usr/lib/${musl_triple} CACHE PATH "musl's libc.a and start files for the device")
foreach(file ${MUSL_INCLUDE_DIR}/stdio.h ${MUSL_LIBRARY_DIR}/libc.a ${MUSL_LIBRARY_DIR}/crt1.o)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "musl for armhf not found (no ${file}): apt-get install musl-dev:armhf, "
                        "or set MUSL_INCLUDE_DIR and MUSL_LIBRARY_DIR")
  endif()
endforeach()

# The compiler's C++ headers (the programs use a few, which need nothing of
# the C++ library at run time), then musl's headers in place of glibc's, then
# the compiler's own (stddef.h, stdarg.h): the order musl's own compiler
# wrapper keeps, with the C++ headers first so that their #include_next of a
# C header finds musl's. Linux's headers live in the cross C library's folder,
# which is left out whole; only they are taken from it, through a folder of
# links.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -x c++ -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE compiler_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "#include <[.][.][.]> search starts here:\n(.*)\nEnd of search list" search "${search}")
string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
set(cxx_headers "")
set(linux_headers "")
foreach(dir ${search})
  string(STRIP "${dir}" dir)
  get_filename_component(dir "${dir}" REALPATH)
  if(dir MATCHES "/c[+][+]/")
    string(APPEND cxx_headers " -isystem ${dir}")
  elseif(NOT linux_headers AND EXISTS ${dir}/linux/input.h)
    set(linux_headers ${dir})
  endif()
endforeach()
if(NOT cxx_headers OR NOT linux_headers OR NOT EXISTS ${compiler_headers}/stddef.h)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER}: its C++ headers, its own headers or Linux's "
                      "headers (linux/input.h) not found in its search path")
endif()
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-linux-headers)
foreach(dir linux asm asm-generic mtd)
  if(EXISTS ${linux_headers}/${dir} AND NOT EXISTS ${kernel_headers}/${dir})
    file(MAKE_DIRECTORY ${kernel_headers})
    file(CREATE_LINK ${linux_headers}/${dir} ${kernel_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

set(arch_flags "-march=armv7-a -mtune=cortex-a8 -mfpu=neon -mfloat-abi=hard -mthumb")
set(c_headers "-isystem ${MUSL_INCLUDE_DIR} -isystem ${compiler_headers} -isystem ${kernel_headers}")
set(CMAKE_C_FLAGS_INIT "${arch_flags} -nostdinc ${c_headers}")
# The C++ headers' configuration asks glibc its version; musl is no glibc.
set(CMAKE_CXX_FLAGS_INIT "${arch_flags} -nostdinc${cxx_headers} ${c_headers} '-D__GLIBC_PREREQ(major,minor)=0'")

# Start files and libc.a from musl's folder first (-B); the compiler's own
# crtbegin and libgcc after it. Nothing else: a call into the C++ library
# fails the link rather than bring in code built for glibc. This compiler
# picks rcrt1.o for -static-pie but still asks its linker for a dynamic
# executable with glibc's loader, hence the linker's own options. No
# read-only relocations: musl's start file for a static PIE relocates the
# program but leaves that region writable, so the page of padding that the
# linker would put in the file to align it would buy nothing. Nor a page of
# padding to start the data on a page of their own (common-page-size): the
# programs' data are a few hundred bytes, and on flash the file's size is
# what counts.
if(EXISTS ${MUSL_LIBRARY_DIR}/rcrt1.o)
  set(static_flag "-static-pie -Wl,-Bstatic,--no-dynamic-linker,-z,text,-z,norelro")
  string(APPEND static_flag " -Wl,-z,common-page-size=64")
  string(APPEND CMAKE_C_FLAGS_INIT " -fPIE")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -fPIE")
else()
  set(static_flag -static)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_flag} -B${MUSL_LIBRARY_DIR}/ -nodefaultlibs")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-Wl,--start-group -lc -lgcc -lgcc_eh -Wl,--end-group")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${CMAKE_C_STANDARD_LIBRARIES_INIT}")

# A static program on musl carries only the parts of the C library it calls:
# each stays within this many bytes once stripped (test static-programs).
set(FLASHTOOLS_STATIC_SIZE_LIMIT 32768)

# The programs need no shared library, so the emulator needs no prefix.
find_program(QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})
endif()

# This compiler's C++ library is built for glibc, so code that needs it
# cannot be built for musl here. This project's tests, which do, are built
# for glibc with these (tests/CMakeLists.txt); the programs that they start
# are built as above.
set(FLASHTOOLS_TESTS_FLAGS "${arch_flags}")
if(QEMU_ARM)
  set(FLASHTOOLS_TESTS_EMULATOR ${QEMU_ARM} -L /usr/${triple} -E LD_LIBRARY_PATH=/lib)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
