# Flags for the project's own targets only; GoogleTest builds with its own.

# A 32-bit target needs 64-bit file offsets and time: large images, dates past 2038.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

set(FLASHTOOLS_WARNINGS
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wformat=2)
if(FLASHTOOLS_WERROR)
  list(APPEND FLASHTOOLS_WARNINGS -Werror)
endif()

# The shipped programs are tiny: no RTTI or exceptions needed, dead code dropped.
set(FLASHTOOLS_PROGRAM_FLAGS
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections)
set(FLASHTOOLS_PROGRAM_LINK_FLAGS -Wl,--gc-sections -Wl,--as-needed)

# A program's logic lives in a static library so tests and fuzzers call it in-process.
function(flashtools_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${FLASHTOOLS_WARNINGS} ${FLASHTOOLS_PROGRAM_FLAGS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE flashtools_hardening)
endfunction()

function(flashtools_program name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${FLASHTOOLS_WARNINGS} ${FLASHTOOLS_PROGRAM_FLAGS})
  target_link_options(${name} PRIVATE ${FLASHTOOLS_PROGRAM_LINK_FLAGS})
  target_link_libraries(${name} PRIVATE flashtools_hardening)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
