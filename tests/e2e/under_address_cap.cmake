# Runs quarvel on PROGRAM under address-space caps (ulimit -v), in steps of
# 128 KiB from the tightest at which the system's loader starts it to past
# the one at which the program ends as it does without a cap. Every run must
# end with a status and a message: 0, or 1 or 2 with a run-time error or a
# "quarvel:" message (memory ran out, a library could not be mapped), or
# 127 from the loader that could not map the host's libraries; never a
# signal. Under tighter caps still the system cannot start a process at all.
cmake_minimum_required(VERSION 3.25)

# Runs the program under a cap of `cap` KiB (0 for none) and sets
# <prefix>_status, <prefix>_out and <prefix>_err.
function(run_capped cap prefix)
  if(cap EQUAL 0)
    set(limit "")
  else()
    set(limit "ulimit -v ${cap} && ")
  endif()
  execute_process(COMMAND sh -c "${limit}exec \"$0\" run \"$1\"" ${QUARVEL} ${PROGRAM} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${prefix}_status "${status}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

set(failures "")
# Checks one capped run; true in <result> when it ended as the run without
# a cap did.
function(check_run cap result)
  run_capped(${cap} capped)
  set(normal FALSE)
  if(NOT capped_status MATCHES "^[0-9]+$")
    set(failures "${failures}\nwith ${cap} KiB: ${capped_status}\n${capped_err}" PARENT_SCOPE)
  elseif(capped_status EQUAL 127)
    if(NOT capped_err MATCHES "error while loading shared libraries|cannot allocate TLS")
      set(failures "${failures}\nwith ${cap} KiB: status 127\n${capped_err}" PARENT_SCOPE)
    endif()
  elseif(capped_status GREATER 2)
    set(failures "${failures}\nwith ${cap} KiB: status ${capped_status}\n${capped_err}" PARENT_SCOPE)
  elseif(capped_status GREATER 0 AND NOT capped_err MATCHES "(^|\n)quarvel: |: run-time error: ")
    set(failures "${failures}\nwith ${cap} KiB: status ${capped_status} without a message\n${capped_err}"
        PARENT_SCOPE)
  elseif(capped_status STREQUAL reference_status AND capped_out STREQUAL reference_out
         AND capped_err STREQUAL reference_err)
    set(normal TRUE)
  endif()
  set(${result} ${normal} PARENT_SCOPE)
  set(last_status ${capped_status} PARENT_SCOPE)
endfunction()

run_capped(0 reference)
if(NOT reference_status MATCHES "^[0-2]$")
  message(FATAL_ERROR "without a cap, quarvel exited with ${reference_status}\n${reference_err}")
endif()

# Megabyte by megabyte: where the loader starts, and where the program ends
# as without a cap.
set(start 0)
set(enough 0)
foreach(megabytes RANGE 1 1024)
  math(EXPR cap "${megabytes} * 1024")
  if(start EQUAL 0)
    run_capped(${cap} capped)
    if(capped_status MATCHES "^[0-9]+$")
      set(start ${cap})
    endif()
  endif()
  if(start GREATER 0)
    check_run(${cap} normal)
    if(normal)
      set(enough ${cap})
      break()
    endif()
  endif()
endforeach()
if(enough EQUAL 0)
  message(FATAL_ERROR "the program did not end as without a cap under any cap up to 1 GiB${failures}")
endif()

# Then finely, up to a megabyte past enough.
set(first ${start})
math(EXPR last "${enough} + 1024")
set(short 0)
foreach(cap RANGE ${first} ${last} 128)
  check_run(${cap} normal)
  if(NOT normal AND NOT last_status STREQUAL "127")
    math(EXPR short "${short} + 1")
  endif()
endforeach()
if(short EQUAL 0)
  message(FATAL_ERROR "no cap from ${first} to ${last} KiB made the run end otherwise${failures}")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "runs under caps between ${first} and ${last} KiB did not end cleanly:${failures}")
endif()
