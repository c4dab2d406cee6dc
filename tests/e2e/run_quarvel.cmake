# Runs quarvel with ARGUMENTS (a ;-list) and checks its exit status
# (EXPECT_STATUS), that its standard error matches EXPECT_STDERR when given,
# and that its standard output equals the file EXPECT_STDOUT_FILE when given.
execute_process(COMMAND ${QUARVEL} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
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
