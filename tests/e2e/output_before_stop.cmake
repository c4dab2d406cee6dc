# Runs quarvel with ARGUMENTS (a ;-list) with its standard output and
# standard error going to one file, as on a terminal, and checks that the
# file holds first everything the program printed (LINES copies of LINE,
# then "last") and then what matches EXPECT_STDERR, and the exit status
# EXPECT_STATUS: output buffered when the run stopped is neither lost nor
# written after the message. EMULATOR, when given, runs quarvel.
set(combined ${CMAKE_CURRENT_BINARY_DIR}/output_before_stop_${NAME}.txt)
execute_process(COMMAND ${EMULATOR} ${QUARVEL} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_FILE ${combined}
                ERROR_FILE ${combined})
file(READ ${combined} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPEAT "${LINE}\n" ${LINES} printed)
string(APPEND printed "last\n")
string(LENGTH "${printed}" length)
string(SUBSTRING "${text}" 0 ${length} start)
string(SUBSTRING "${text}" ${length} -1 rest)
if(NOT status STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "quarvel exited with ${status}, not ${EXPECT_STATUS}; its output is in ${combined}")
endif()
if(NOT start STREQUAL printed)
  message(FATAL_ERROR "the output does not start with all that the program printed; it is in ${combined}")
endif()
if(NOT rest MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "after the program's output comes not ${EXPECT_STDERR} but:\n${rest}")
endif()
