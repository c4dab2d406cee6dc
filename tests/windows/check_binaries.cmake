# Checks the export and import tables of the Windows build with objdump -p:
# Kinetarium.dll (PLUGIN) exports exactly Quarvel_Init and Quarvel_Query and
# imports only Newton.dll's functions, by name, and system DLLs; Newton.dll
# (NEWTON) exports exactly the functions of NEWTON_DEF; quarvel.exe
# (QUARVEL) and Newton.dll import only system DLLs. All three carry version
# information of VERSION, read with WINDRES. The C++ runtime, libgcc
# and winpthread are linked in, so no MinGW DLL may be imported.
cmake_minimum_required(VERSION 3.25)
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)

# pe_tables(FILE EXPORTS IMPORTED_DLLS): the exported names and imported DLL
# names of FILE; for each imported DLL, the variable IMPORTS_<name> holds
# the names imported from it (an import by ordinal shows as "#<ordinal>").
function(pe_tables file exports_out dlls_out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "objdump -p failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]*\n" lines "${dump}")
  set(section none)
  set(exports)
  set(dlls)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" text)
    if(text MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section exports)
    elseif(text MATCHES "^DLL Name: (.+)$")
      set(section imports)
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND dlls ${dll})
      set(imports_${dll})
    elseif(text STREQUAL "")
      if(section STREQUAL "exports")
        set(section none)
      endif()
    elseif(section STREQUAL "exports" AND text MATCHES "^\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports ${CMAKE_MATCH_1})
    elseif(section STREQUAL "imports" AND text MATCHES "^[0-9a-f]+[ \t]+([0-9]+)[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)$")
      list(APPEND imports_${dll} ${CMAKE_MATCH_2})
    elseif(section STREQUAL "imports" AND text MATCHES "^[0-9a-f]+[ \t]+<none>[ \t]+([0-9a-f]+)")
      list(APPEND imports_${dll} "#${CMAKE_MATCH_1}")
    elseif(text MATCHES "^The Export Tables|^PE File Base Relocations")
      set(section none)
    endif()
  endforeach()
  list(SORT exports)
  set(${exports_out} ${exports} PARENT_SCOPE)
  set(${dlls_out} ${dlls} PARENT_SCOPE)
  foreach(dll IN LISTS dlls)
    set(IMPORTS_${dll} ${imports_${dll}} PARENT_SCOPE)
  endforeach()
endfunction()

set(failures)
macro(fail message)
  list(APPEND failures "${message}")
endmacro()

function(check_dlls file dlls allowed)
  foreach(dll IN LISTS dlls)
    if(NOT dll IN_LIST allowed)
      set(failures ${failures} "${file} imports ${dll}, which is neither a system DLL nor allowed" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

file(STRINGS ${NEWTON_DEF} def_lines REGEX "^  Newton")
set(newton_functions)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  list(APPEND newton_functions ${name})
endforeach()
list(SORT newton_functions)
list(LENGTH newton_functions newton_count)
if(newton_count EQUAL 0)
  fail("${NEWTON_DEF} lists no functions")
endif()

# The plug-in.
pe_tables(${PLUGIN} exports dlls)
if(NOT exports STREQUAL "Quarvel_Init;Quarvel_Query")
  fail("Kinetarium.dll exports '${exports}', not exactly Quarvel_Init and Quarvel_Query")
endif()
check_dlls(Kinetarium.dll "${dlls}" "${system_dlls};newton.dll")
if(NOT "newton.dll" IN_LIST dlls)
  fail("Kinetarium.dll does not import Newton.dll")
endif()
foreach(name IN LISTS IMPORTS_newton.dll)
  if(NOT name IN_LIST newton_functions)
    fail("Kinetarium.dll imports '${name}' from Newton.dll, which is not a function of physics/newton.h")
  endif()
endforeach()
list(LENGTH IMPORTS_newton.dll plugin_newton_count)

# The physics library and the host.
pe_tables(${NEWTON} newton_exports newton_dlls)
if(NOT newton_exports STREQUAL newton_functions)
  fail("Newton.dll exports '${newton_exports}', not exactly the ${newton_count} functions of ${NEWTON_DEF}")
endif()
check_dlls(Newton.dll "${newton_dlls}" "${system_dlls}")
pe_tables(${QUARVEL} quarvel_exports quarvel_dlls)
check_dlls(quarvel.exe "${quarvel_dlls}" "${system_dlls}")

# Each carries the version information Windows shows in its properties.
foreach(file ${PLUGIN} ${NEWTON} ${QUARVEL})
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${WINDRES} --input ${file} --output-format rc OUTPUT_VARIABLE resources
                  ERROR_VARIABLE resources)
  if(NOT resources MATCHES "VALUE \"OriginalFilename\", \"${name}\"" OR
     NOT resources MATCHES "VALUE \"FileVersion\", \"${VERSION}\"")
    fail("${name} has no version information naming it and version ${VERSION}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "Kinetarium.dll exports exactly Quarvel_Init and Quarvel_Query and imports ${plugin_newton_count} "
               "functions from Newton.dll by name and only system DLLs (${dlls}); Newton.dll exports its "
               "${newton_count} functions")
