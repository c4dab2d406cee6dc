# Fails unless LIBRARY defines exactly Quarvel_Query and Quarvel_Init as
# dynamic symbols and has no static initialiser.
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_symbols.cmake)
exported_symbols(${LIBRARY} own)
if(NOT own STREQUAL "Quarvel_Init;Quarvel_Query")
  message(FATAL_ERROR "exported symbols are '${own}', expected Quarvel_Init and Quarvel_Query only")
endif()
execute_process(COMMAND nm -C ${LIBRARY} OUTPUT_VARIABLE all)
if(all MATCHES "_GLOBAL__sub_I_")
  message(FATAL_ERROR "${LIBRARY} has a static initialiser")
endif()
message(STATUS "${LIBRARY} exports exactly Quarvel_Init and Quarvel_Query")
