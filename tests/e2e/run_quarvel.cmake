# Runs quarvel with ARGUMENTS (a ;-list) and checks its exit status
# (EXPECT_STATUS), that its standard error matches EXPECT_STDERR when given,
# and that its standard output equals the file EXPECT_STDOUT_FILE when given.
# EMULATOR, when given, runs quarvel (Wine for the Windows build), whose
# line ends are compared as \n.
execute_process(COMMAND ${EMULATOR} ${QUARVEL} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT status STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "quarvel exited with ${status}, not ${EXPECT_STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "standard error does not match ${EXPECT_STDERR}:\n${err}")
endif()
if(DEFINED EXPECT_STDOUT_FILE)
  file(READ ${EXPECT_STDOUT_FILE} expected)
  if(NOT out STREQUAL expected)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual_stdout.txt "${out}")
    message(FATAL_ERROR "standard output differs from ${EXPECT_STDOUT_FILE}; it is in "
                        "${CMAKE_CURRENT_BINARY_DIR}/actual_stdout.txt")
  endif()
endif()
