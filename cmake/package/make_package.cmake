# Makes the release package of version KINETARIUM_VERSION of one Windows
# build: PACKAGE (a .zip) holding Kinetarium.dll, Newton.dll and quarvel.exe
# from BUILD_DIR (stripped with STRIP), docs/ and examples/ from SOURCE_DIR,
# the licences of Bullet (from BULLET_SOURCE_DIR) and of MinGW-w64's runtime,
# and README.txt. Then checks it as a user would use it: unpacked into a
# folder of its own, quarvel.exe (run through EMULATOR, its arguments
# separated by |) loads the Kinetarium.dll beside it and runs an example.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
get_filename_component(package_name ${PACKAGE} NAME_WLE)
set(stage ${BUILD_DIR}/package/${package_name})
file(REMOVE_RECURSE ${BUILD_DIR}/package)
file(MAKE_DIRECTORY ${stage}/docs ${stage}/examples)
file(COPY ${BUILD_DIR}/Kinetarium.dll ${BUILD_DIR}/Newton.dll ${BUILD_DIR}/quarvel.exe DESTINATION ${stage})
# Without their symbol tables, which a user has no use for.
foreach(binary Kinetarium.dll Newton.dll quarvel.exe)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${stage}/${binary} RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "could not strip ${binary}")
  endif()
endforeach()
file(GLOB docs ${SOURCE_DIR}/docs/*.md)
file(GLOB examples ${SOURCE_DIR}/examples/*.bas)
file(COPY ${docs} DESTINATION ${stage}/docs)
file(COPY ${examples} DESTINATION ${stage}/examples)
# The licences of the code built into the binaries besides our own: Bullet
# (in Newton.dll) and MinGW-w64's runtime and thread library (in all three).
file(MAKE_DIRECTORY ${stage}/licenses)
configure_file(${BULLET_SOURCE_DIR}/LICENSE.txt ${stage}/licenses/Bullet.txt COPYONLY)
configure_file(/usr/share/doc/mingw-w64-common/copyright ${stage}/licenses/MinGW-w64.txt COPYONLY)
if(ARCHITECTURE STREQUAL "x86")
  set(PACKAGE_ARCHITECTURE "32-bit")
  set(PACKAGE_ARCHITECTURE_NOTE "This is the package for the 32-bit host, the usual one.")
else()
  set(PACKAGE_ARCHITECTURE "64-bit")
  set(PACKAGE_ARCHITECTURE_NOTE "This is the package for a 64-bit host, with a 64-bit Newton.dll; the usual 32-bit\nhost needs the x86 package.")
endif()
configure_file(${SOURCE_DIR}/cmake/package/README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
file(READ ${stage}/README.txt readme)
if(readme MATCHES "@[A-Z_]+@" OR NOT readme MATCHES "Kinetarium ${KINETARIUM_VERSION} for Windows")
  message(FATAL_ERROR "README.txt lacks a value or the version ${KINETARIUM_VERSION}")
endif()

get_filename_component(dist ${PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${dist})
file(REMOVE ${PACKAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PACKAGE} --format=zip ${package_name}
                WORKING_DIRECTORY ${BUILD_DIR}/package RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "could not write ${PACKAGE}")
endif()

# The check, on what the zip holds rather than on the staging folder.
set(check ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${check})
file(MAKE_DIRECTORY ${check})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${PACKAGE} WORKING_DIRECTORY ${check} RESULT_VARIABLE status)
set(unpacked ${check}/${package_name})
execute_process(COMMAND ${EMULATOR} quarvel.exe run examples/falling_bodies.bas WORKING_DIRECTORY ${unpacked}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status OR NOT out MATCHES "all three boxes rest on the floor")
  message(FATAL_ERROR "the unpacked package does not run its example (status ${status}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${check})
file(SIZE ${PACKAGE} size)
message(STATUS "${PACKAGE}: ${size} bytes; its quarvel.exe runs examples/falling_bodies.bas with its DLLs")
