# Makes one manual page from its mdoc source, filling @EXIT_STATUS@ with the
# program's status table from the README, so page and README cannot disagree.
#
#   cmake -DREADME=README.md -DPROGRAM=bootvars -DSOURCE=man/bootvars.1.in
#         -DOUTPUT=bootvars.1 [-DGZIP=/usr/bin/gzip] -P cmake/ManPage.cmake
#
# The table is the first one headed "| status | meaning |" in the README's
# "## <program>" section. With GZIP, OUTPUT.gz is written too (-n: no name or
# time stamp inside, so the package is reproducible).
foreach(variable README PROGRAM SOURCE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPage.cmake needs -D${variable}=...")
  endif()
endforeach()

# Lines as a list: first hide the characters that CMake lists treat specially.
file(READ ${README} text)
string(REPLACE "\\" "@BACKSLASH@" text "${text}")
string(REPLACE ";" "@SEMICOLON@" text "${text}")
string(REPLACE "[" "@OPEN@" text "${text}")
string(REPLACE "]" "@CLOSE@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(state before)  # before the program's section, in it, in its table
set(items "")
foreach(line IN LISTS lines)
  if(state STREQUAL "before")
    if(line STREQUAL "## ${PROGRAM}")
      set(state section)
    endif()
  elseif(state STREQUAL "section")
    if(line MATCHES "^## ")
      break()
    elseif(line MATCHES "^\\| *status *\\| *meaning *\\| *$")
      set(state table)
    endif()
  elseif(state STREQUAL "table")
    if(line MATCHES "^\\|[- |]*\\|$")
      continue()  # the rule under the header
    elseif(NOT line MATCHES "^\\| *([^|]*[^| ]) *\\| *([^|]*[^| ]) *\\|$")
      break()  # the table's end
    endif()
    set(status "${CMAKE_MATCH_1}")
    set(meaning "${CMAKE_MATCH_2}")
    # Markdown code spans become plain text; roff's escape character is escaped.
    string(REPLACE "`" "" meaning "${meaning}")
    foreach(cell status meaning)
      string(REPLACE "@BACKSLASH@" "\\e" ${cell} "${${cell}}")
      string(REPLACE "@SEMICOLON@" ";" ${cell} "${${cell}}")
      string(REPLACE "@OPEN@" "[" ${cell} "${${cell}}")
      string(REPLACE "@CLOSE@" "]" ${cell} "${${cell}}")
    endforeach()
    if(NOT meaning MATCHES "[.]$")
      string(APPEND meaning ".")
    endif()
    # Lines of at most 80 bytes, broken at spaces.
    set(wrapped "")
    string(LENGTH "${meaning}" length)
    while(length GREATER 80)
      string(SUBSTRING "${meaning}" 0 81 head)
      string(FIND "${head}" " " space REVERSE)
      if(space LESS 1)
        break()
      endif()
      string(SUBSTRING "${meaning}" 0 ${space} head)
      math(EXPR rest "${space} + 1")
      string(SUBSTRING "${meaning}" ${rest} -1 meaning)
      string(APPEND wrapped "${head}\n")
      string(LENGTH "${meaning}" length)
    endwhile()
    string(APPEND wrapped "${meaning}")
    # A line that starts with a control character would be read as a request.
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" wrapped "${wrapped}")
    string(APPEND items ".It ${status}\n${wrapped}\n")
  endif()
endforeach()

if(items STREQUAL "")
  message(FATAL_ERROR "${README}: no \"| status | meaning |\" table in its \"## ${PROGRAM}\" section")
endif()
set(EXIT_STATUS ".Bl -tag -width Ds\n${items}.El")
configure_file(${SOURCE} ${OUTPUT} @ONLY)

if(GZIP)
  execute_process(COMMAND ${GZIP} -9nc ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${OUTPUT}")
  endif()
endif()
