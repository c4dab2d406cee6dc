# Runs `quarvel functions` (QUARVEL) and checks that it prints, line for
# line, the signatures of the reference page (REFERENCE): the page is
# generated from the declaration table, and a plug-in test keeps the two
# equal, so what the host read from the registration is what the table says.
# EMULATOR, when given, runs quarvel (Wine for the Windows build).
execute_process(COMMAND ${EMULATOR} ${QUARVEL} functions RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quarvel functions exited with ${status}:\n${err}")
endif()

# Each row: | number | `Name` | kind | parameters | result | description |.
# The parameters are "name: type; name: type", so the semicolons are kept
# out of CMake's lists while the page is cut into lines.
file(READ ${REFERENCE} page)
string(REPLACE ";" "<semicolon>" page "${page}")
string(REGEX MATCHALL "\n\\| [0-9]+ \\| `[^\n]*" rows "${page}")
set(expected "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^\n\\| [0-9]+ \\| `([A-Za-z0-9]+)` \\| [^|]+ \\| ([^|]+) \\| ([^|]+) \\|")
    message(FATAL_ERROR "a row of ${REFERENCE} does not read as a function: ${row}")
  endif()
  set(name ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" parameters)
  string(STRIP "${CMAKE_MATCH_3}" result)
  if(parameters STREQUAL "none")
    set(parameters "")
  endif()
  string(REGEX REPLACE "[A-Za-z]+: " "" parameters "${parameters}")
  string(REPLACE "<semicolon> " ", " parameters "${parameters}")
  if(result STREQUAL "none")
    set(result "")
  elseif(result MATCHES "^real array \\(2 dims")
    set(result " as real array (2 dims)")
  else()
    set(result " as ${result}")
  endif()
  string(APPEND expected "${name}(${parameters})${result}\n")
endforeach()
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/functions_expected.txt "${expected}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/functions_actual.txt "${out}")
  message(FATAL_ERROR "quarvel's signatures differ from ${REFERENCE}; compare "
                      "${CMAKE_CURRENT_BINARY_DIR}/functions_expected.txt and functions_actual.txt")
endif()
message(STATUS "quarvel reads the 75 signatures of the declaration table")
