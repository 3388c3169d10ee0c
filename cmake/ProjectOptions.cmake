# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# How the project's own targets build: INTERFACE targets that they link, and
# the functions that make a program and its library. GoogleTest builds with
# its own flags. Warnings become errors only where CMAKE_COMPILE_WARNING_AS_ERROR
# is on (the CI presets), never in a plain build.

# A 32-bit target needs 64-bit file offsets and time: large images, dates past
# 2038. For every file of the project, so that tests, programs and the lab's
# helpers agree on off_t and time_t.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

# Every target of the project: programs, their libraries, tests, fuzzers.
add_library(flashtools_warnings INTERFACE)
target_compile_options(flashtools_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wformat=2)

# The sanitizers (FLASHTOOLS_SANITIZE), for every target of the project too:
# they ride on flashtools_warnings, which every one of them links. GoogleTest
# is left uninstrumented; its calls into our code are checked all the same.
# The optimisation level is the build type's (the sanitize preset: -O1), so
# that the tests' own code can take its own (tests/CMakeLists.txt).
add_library(flashtools_sanitizers INTERFACE)
if(FLASHTOOLS_SANITIZE)
  target_compile_options(flashtools_sanitizers INTERFACE
    -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_link_options(flashtools_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(flashtools_warnings INTERFACE flashtools_sanitizers)

# Link-time optimisation (FLASHTOOLS_LTO) for the programs and their
# libraries: it keeps the device's programs small. Only where the toolchain
# can do it.
if(FLASHTOOLS_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT lto_supported OUTPUT lto_output LANGUAGES CXX)
  if(NOT lto_supported)
    message(STATUS "Link-time optimisation not supported, built without: ${lto_output}")
    set(FLASHTOOLS_LTO OFF)
  endif()
endif()

# The shipped programs and their libraries: tiny, no RTTI or exceptions
# needed, dead code dropped.
add_library(flashtools_program_flags INTERFACE)
target_compile_options(flashtools_program_flags INTERFACE
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections)
# The C library is the only shared library a program may need: the few
# helpers of libgcc it calls (64-bit division on 32-bit ARM) are linked in.
target_link_options(flashtools_program_flags INTERFACE
  -Wl,--gc-sections -Wl,--as-needed -static-libgcc)
# With the warnings, and the hardening of cmake/Hardening.cmake.
target_link_libraries(flashtools_program_flags INTERFACE flashtools_warnings flashtools_hardening)
# The libFuzzer targets link the programs' libraries: those need its coverage
# hooks. The tests' own code does not, and builds in half the time without.
if(FLASHTOOLS_SANITIZE AND FLASHTOOLS_FUZZ)
  target_compile_options(flashtools_program_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# flashtools_link_static(<target>): links <target> with no shared library.
# With -static the compiler links an executable at a fixed address even where
# -pie is asked for (the cross C library has no start files for a static
# position-independent one); the code, built position-independent, runs there
# as well.
function(flashtools_link_static name)
  target_link_options(${name} PRIVATE -static)
endfunction()

# A program's logic lives in a static library so tests and fuzzers call it in-process.
function(flashtools_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE flashtools_program_flags)
  set_property(TARGET ${name} PROPERTY INTERPROCEDURAL_OPTIMIZATION ${FLASHTOOLS_LTO})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# A program that ships. Its name is recorded (FLASHTOOLS_PROGRAMS, in the
# order defined) for man/CMakeLists.txt, which pairs each with its manual page
# and writes the list for the packaging and the scripts: <build>/programs.txt.
function(flashtools_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE flashtools_program_flags)
  set_property(TARGET ${name} PROPERTY INTERPROCEDURAL_OPTIMIZATION ${FLASHTOOLS_LTO})
  if(FLASHTOOLS_STATIC)
    flashtools_link_static(${name})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY FLASHTOOLS_PROGRAMS ${name})
endfunction()

# flashtools_install_gzipped(<file> <destination>): installs <file> gzipped,
# as Debian wants manual pages and changelogs; -n leaves the name and time
# out, so the package comes out the same every time.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(flashtools_install_gzipped file destination)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(GET file FILENAME name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_CURRENT_BINARY_DIR}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_CURRENT_BINARY_DIR}/${name}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination})
endfunction()
