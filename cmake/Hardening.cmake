# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# flashtools_hardening: what Debian's dpkg-buildflags gives a package with
# hardening=+all, for every build of the programs, with or without a
# distribution's help: fortified functions, a stack protector, stack clash
# protection, read-only relocations bound at start and position-independent
# executables. The programs run as root on bytes from downloads.
#
# Each flag is used only where the compiler and linker take it. A flag of the
# same kind that the integrator already gives in CMAKE_CXX_FLAGS or
# CMAKE_EXE_LINKER_FLAGS (as a distribution's package build does) wins: ours
# is left out, so the two never fight over the last word on the command line.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

add_library(flashtools_hardening INTERFACE)

set(integrator_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
macro(flashtools_integrator_sets pattern result)
  if(" ${integrator_flags}" MATCHES "${pattern}")
    set(${result} TRUE)
  else()
    set(${result} FALSE)
  endif()
endmacro()

# Fortified functions: glibc checks them only with optimisation and warns
# without it. Left out under the sanitizers (FLASHTOOLS_SANITIZE), whose own
# checks of the same calls it would bypass.
flashtools_integrator_sets("_FORTIFY_SOURCE" fortify_given)
if(NOT fortify_given AND NOT FLASHTOOLS_SANITIZE)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs ${CMAKE_BUILD_TYPE})
  endif()
  set(optimised_configs "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    # The last -O on the command line decides; none or -O0 is no optimisation.
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    list(POP_BACK levels level)
    if(level AND NOT level MATCHES "-O0$")
      list(APPEND optimised_configs ${config})
    endif()
  endforeach()
  if(optimised_configs)
    list(JOIN optimised_configs "," optimised_configs)
    # -U first: some compilers predefine it, and a redefinition warns.
    target_compile_options(flashtools_hardening INTERFACE
      "$<$<CONFIG:${optimised_configs}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()

# flashtools_harden_with(FLAG PATTERN RESULT): FLAG, unless the integrator
# gave one that PATTERN matches or the compiler refuses it.
function(flashtools_harden_with flag pattern result)
  flashtools_integrator_sets("${pattern}" given)
  if(NOT given)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      target_compile_options(flashtools_hardening INTERFACE ${flag})
    endif()
  endif()
endfunction()
flashtools_harden_with(-fstack-protector-strong " -f(no-)?stack-protector" FLASHTOOLS_HAVE_STACK_PROTECTOR)
flashtools_harden_with(-fstack-clash-protection " -f(no-)?stack-clash-protection" FLASHTOOLS_HAVE_STACK_CLASH)

flashtools_integrator_sets("-z,?(no)?relro" relro_given)
if(NOT relro_given)
  check_linker_flag(CXX "LINKER:-z,relro" FLASHTOOLS_HAVE_RELRO)
  if(FLASHTOOLS_HAVE_RELRO)
    target_link_options(flashtools_hardening INTERFACE "LINKER:-z,relro")
  endif()
endif()
# Binding at start makes all of the relocations read-only, not just some.
flashtools_integrator_sets("-z,?(now|lazy)" bind_given)
if(NOT bind_given AND NOT relro_given AND FLASHTOOLS_HAVE_RELRO)
  check_linker_flag(CXX "LINKER:-z,now" FLASHTOOLS_HAVE_BIND_NOW)
  if(FLASHTOOLS_HAVE_BIND_NOW)
    target_link_options(flashtools_hardening INTERFACE "LINKER:-z,now")
  endif()
endif()

# Position-independent executables, so that address randomisation covers the
# program too. POSITION_INDEPENDENT_CODE makes CMake add -fPIE and -pie; an
# integrator's own CMAKE_POSITION_INDEPENDENT_CODE decides instead, and so
# does an integrator's -static-pie: a -pie after it makes the compiler pick
# the start file of a dynamic program, which then crashes without a loader.
flashtools_integrator_sets(" -(no-pie|fno-pie|fno-PIE|static|static-pie)( |$)" pie_given)
if(NOT pie_given AND NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set_property(TARGET flashtools_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  else()
    message(STATUS "Position-independent executables not supported: ${pie_output}")
  endif()
endif()
