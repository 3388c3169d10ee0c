# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# How the project's own targets build: INTERFACE targets that they link, and
# the functions that make a program and its library. GoogleTest builds with
# its own flags. Warnings become errors only where CMAKE_COMPILE_WARNING_AS_ERROR
# is on (the CI presets), never in a plain build.

# A 32-bit target needs 64-bit file offsets and time: large images, dates past
# 2038. For every file of the project, so that tests and programs agree on
# off_t and time_t.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

# Every target of the project: programs, their libraries, tests, fuzzers.
add_library(flashtools_warnings INTERFACE)
target_compile_options(flashtools_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wformat=2)

# The shipped programs and their libraries: tiny, no RTTI or exceptions
# needed, dead code dropped.
add_library(flashtools_program_flags INTERFACE)
target_compile_options(flashtools_program_flags INTERFACE
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections)
target_link_options(flashtools_program_flags INTERFACE -Wl,--gc-sections -Wl,--as-needed)
# With the warnings, and the hardening of cmake/Hardening.cmake.
target_link_libraries(flashtools_program_flags INTERFACE flashtools_warnings flashtools_hardening)

# A program's logic lives in a static library so tests and fuzzers call it in-process.
function(flashtools_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE flashtools_program_flags)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(flashtools_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE flashtools_program_flags)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
