# The Windows cross build's own parts: programs run under Wine, the import
# library through which Kinetarium.dll binds Newton.dll by name, version
# information in the binaries, and the release package.

# GCC 12 warns of overlapping copies that cannot happen inside std::string's
# inlined appends at -O3 (GCC bug 105329); the Linux builds do not inline
# that far.
add_compile_options(-Wno-restrict)

# Where cmake/bullet_windows.cmake puts Bullet's sources; the package takes
# Bullet's licence from there.
set(BULLET_SOURCE_DIR ${CMAKE_BINARY_DIR}/_deps/bullet)

# Every program and DLL in one folder, as on a user's machine, so that the
# test programs find Newton.dll beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Wine runs every test program, in a prefix of the build's own, with no
# display and without the first-run downloads (mono, gecko) that would need a
# network and a user's answer.
set(KINETARIUM_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
find_program(WINE_PROGRAM wine REQUIRED)
find_program(WINESERVER_PROGRAM wineserver REQUIRED)
set(KINETARIUM_WINE_ENVIRONMENT WINEPREFIX=${KINETARIUM_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                                DISPLAY=)
# cmake/run_under_wine.sh runs a program again when Wine itself crashes as it
# ends the process, and notes each such crash in wine-crashes.log.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env ${KINETARIUM_WINE_ENVIRONMENT} KINETARIUM_WINE_CRASH_LOG=${CMAKE_BINARY_DIR}/wine-crashes.log
    bash ${CMAKE_SOURCE_DIR}/cmake/run_under_wine.sh ${WINE_PROGRAM})
# The prefix is made once, before anything runs in it, so that no two
# programs race to make it; wineserver is waited for, so that it does not
# outlive the build.
set(prefix_stamp ${KINETARIUM_WINE_PREFIX}/system.reg)
add_custom_command(OUTPUT ${prefix_stamp}
                   COMMAND ${CMAKE_COMMAND} -E env ${KINETARIUM_WINE_ENVIRONMENT} ${WINE_PROGRAM} wineboot --init
                   COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${KINETARIUM_WINE_PREFIX} ${WINESERVER_PROGRAM} --wait
                   COMMENT "Making the Wine prefix")
add_custom_target(wine_prefix DEPENDS ${prefix_stamp})

# The physics library's exported names, taken from physics/newton.h, the one
# list that both the Linux and the Windows builds follow. Newton.dll exports
# exactly these; the import library lets Kinetarium.dll bind whichever
# Newton.dll a user has by these names alone.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/physics/newton.h)
file(READ ${CMAKE_SOURCE_DIR}/physics/newton.h newton_header)
string(REGEX MATCHALL "NEWTON_API [^;]*[ *](Newton[A-Za-z0-9_]*)\\(" newton_declarations "${newton_header}")
set(newton_def "LIBRARY Newton.dll\nEXPORTS\n")
set(newton_function_count 0)
foreach(declaration IN LISTS newton_declarations)
  string(REGEX REPLACE ".*[ *](Newton[A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
  string(APPEND newton_def "  ${name}\n")
  math(EXPR newton_function_count "${newton_function_count} + 1")
endforeach()
set(NEWTON_DEF_FILE ${CMAKE_BINARY_DIR}/Newton.def)
file(CONFIGURE OUTPUT ${NEWTON_DEF_FILE} CONTENT "${newton_def}")
message(STATUS "Newton.def: ${newton_function_count} functions from physics/newton.h")

set(newton_import_library ${CMAKE_BINARY_DIR}/libNewton_imports.a)
add_custom_command(OUTPUT ${newton_import_library}
                   COMMAND ${CMAKE_DLLTOOL} --input-def ${NEWTON_DEF_FILE} --output-lib ${newton_import_library}
                   DEPENDS ${NEWTON_DEF_FILE}
                   COMMENT "Making the import library of Newton.dll")
add_custom_target(newton_import_library DEPENDS ${newton_import_library})
add_library(NewtonImports INTERFACE)
target_link_libraries(NewtonImports INTERFACE ${newton_import_library})
add_dependencies(NewtonImports newton_import_library)

# The release package of this build, dist/kinetarium-<version>-windows-<arch>.zip,
# checked by running its example from the unpacked zip. The version is the
# one the plug-in reports to the host.
file(READ ${CMAKE_SOURCE_DIR}/plugin/kinetarium.cpp plugin_source)
string(REGEX MATCH "kVersionMajor = ([0-9]+)" matched "${plugin_source}")
set(KINETARIUM_VERSION_MAJOR ${CMAKE_MATCH_1})
string(REGEX MATCH "kVersionMinor = ([0-9]+)" matched "${plugin_source}")
set(KINETARIUM_VERSION_MINOR ${CMAKE_MATCH_1})
set(KINETARIUM_VERSION ${KINETARIUM_VERSION_MAJOR}.${KINETARIUM_VERSION_MINOR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/kinetarium.cpp)

# Version information in the file properties of the three binaries, added
# once every target exists.
enable_language(RC)
function(kinetarium_version_resources)
  set(VERSION_MAJOR ${KINETARIUM_VERSION_MAJOR})
  set(VERSION_MINOR ${KINETARIUM_VERSION_MINOR})
  foreach(entry "Kinetarium|Kinetarium.dll|Physics for Quarvel BASIC programs (plug-in)|VFT_DLL"
                "Newton|Newton.dll|Physics library with the Newton 1.x functions, on Bullet|VFT_DLL"
                "quarvel|quarvel.exe|Quarvel BASIC host for the Kinetarium examples|VFT_APP")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 FILE_NAME)
    list(GET fields 2 FILE_DESCRIPTION)
    list(GET fields 3 FILE_TYPE)
    get_filename_component(FILE_NAME_WE ${FILE_NAME} NAME_WLE)
    set(resource ${CMAKE_BINARY_DIR}/version/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/package/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kinetarium_version_resources)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KINETARIUM_ARCHITECTURE x86)
else()
  set(KINETARIUM_ARCHITECTURE x64)
endif()
set(package ${CMAKE_SOURCE_DIR}/dist/kinetarium-${KINETARIUM_VERSION}-windows-${KINETARIUM_ARCHITECTURE}.zip)
# The emulator's arguments travel as one value, separated by |.
string(REPLACE ";" "|" package_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_custom_target(windows_package
                  COMMAND ${CMAKE_COMMAND} -DPACKAGE=${package} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DARCHITECTURE=${KINETARIUM_ARCHITECTURE} -DSTRIP=${CMAKE_STRIP} -DBULLET_SOURCE_DIR=${BULLET_SOURCE_DIR}
                          -DKINETARIUM_VERSION=${KINETARIUM_VERSION}
                          "-DEMULATOR=${package_emulator}" -P ${CMAKE_SOURCE_DIR}/cmake/package/make_package.cmake
                  DEPENDS Kinetarium Newton quarvel
                  COMMENT "Making and checking ${package}"
                  VERBATIM)
add_dependencies(windows_package wine_prefix)
# Both packages, from the x86 build: the x64 build is configured and built
# beside it with its preset.
if(KINETARIUM_ARCHITECTURE STREQUAL "x86")
  add_custom_target(package-windows
                    COMMAND ${CMAKE_COMMAND} --preset windows-x64
                    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_SOURCE_DIR}/build/windows-x64 --target windows_package
                    DEPENDS windows_package
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    COMMENT "Making the x64 package"
                    USES_TERMINAL)
endif()
