# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). CPack stamps the
# files and archives of a package with SOURCE_DATE_EPOCH, so two builds of one
# commit give the same bytes. Unless the environment chooses a time, it is the
# last commit's; in a tree without git, the date of the changelog's newest
# entry, as Debian's own package builds take it.
# As a script it prints that time, for the checks that compare with it:
#   cmake -DCPACK_FLASHTOOLS_SOURCE_DIR=<source> -P packaging/SourceDateEpoch.cmake
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(
    COMMAND git -C "${CPACK_FLASHTOOLS_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(
      COMMAND dpkg-parsechangelog -l "${CPACK_FLASHTOOLS_SOURCE_DIR}/packaging/changelog" -STimestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "No git history and no dpkg-parsechangelog: the package is "
                    "stamped with the current time. Set SOURCE_DATE_EPOCH to reproduce it.")
  endif()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "$ENV{SOURCE_DATE_EPOCH}")
endif()
