# Compiles arity_probe.cpp with COMPILER (flags in FLAGS, a ;-list) once per
# case: the right row must compile, and a row or a read that disagrees with
# the handler's arity must fail to compile with the check's own message.
function(compile_probe probe outcome output)
  execute_process(COMMAND ${COMPILER} ${FLAGS} -fsyntax-only -DPROBE=${probe} -I${SOURCE_DIR}
                          ${SOURCE_DIR}/tests/plugin/arity_probe.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${outcome} ${status} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

compile_probe(0 status output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the right row does not compile:\n${output}")
endif()
foreach(case "1;the handler's arity differs from the row's parameter list"
             "2;argument position past the handler's arity")
  list(GET case 0 probe)
  list(GET case 1 message)
  compile_probe(${probe} status output)
  if(status EQUAL 0)
    message(FATAL_ERROR "probe ${probe} compiles, but '${message}' should stop it")
  endif()
  string(FIND "${output}" "${message}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "probe ${probe} fails to compile, but not with '${message}':\n${output}")
  endif()
endforeach()
message(STATUS "the handler's arity is checked at compile time")
