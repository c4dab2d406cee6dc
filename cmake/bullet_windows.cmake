# Bullet for the Windows build, from the same Bullet 3.24 sources that
# Debian's Linux packages are built from: Debian's `bullet` source package,
# fetched once with `apt-get source` into the build folder (which needs a
# deb-src line for the machine's suite; tools/setup adds it) and compiled
# with the cross toolchain. Only the three libraries the physics library
# needs are built, in single precision as Debian builds them, and the build
# folder keeps them between runs. The sources go to BULLET_SOURCE_DIR, which
# cmake/windows.cmake sets.
if(NOT EXISTS ${BULLET_SOURCE_DIR}/src/btBulletDynamicsCommon.h)
  set(download ${CMAKE_BINARY_DIR}/_deps/bullet-download)
  file(REMOVE_RECURSE ${download})
  file(MAKE_DIRECTORY ${download})
  message(STATUS "Fetching Bullet's sources with apt-get source bullet")
  execute_process(COMMAND apt-get source bullet WORKING_DIRECTORY ${download} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB extracted LIST_DIRECTORIES true ${download}/bullet-*)
  list(FILTER extracted INCLUDE REGEX "/bullet-[0-9][^/]*$")
  if(status OR NOT extracted)
    message(FATAL_ERROR "apt-get source bullet failed; run tools/setup, which adds the deb-src line it needs.\n"
                        "${output}")
  endif()
  file(RENAME ${extracted} ${BULLET_SOURCE_DIR})
  file(REMOVE_RECURSE ${download})
endif()
file(STRINGS ${BULLET_SOURCE_DIR}/VERSION bullet_version LIMIT_COUNT 1)
if(NOT bullet_version VERSION_EQUAL 3.24)
  message(FATAL_ERROR "Bullet's sources in ${BULLET_SOURCE_DIR} are version ${bullet_version}, not 3.24")
endif()

# Bullet's own build compiles each library from its sources; these files
# include exactly those sources, one library each.
foreach(library LinearMath BulletCollision BulletDynamics)
  add_library(bullet_${library} STATIC ${BULLET_SOURCE_DIR}/src/bt${library}All.cpp)
  target_include_directories(bullet_${library} SYSTEM PUBLIC ${BULLET_SOURCE_DIR}/src)
  # The definitions Bullet's CMake build adds in its default configuration;
  # no BT_USE_DOUBLE_PRECISION: reals are single precision.
  target_compile_definitions(bullet_${library} PRIVATE BT_INTERNAL_UPDATE_SERIALIZATION_STRUCTURES
                                                       USE_GRAPHICAL_BENCHMARK)
  # Not our code: built with Bullet's own warnings, not ours.
  set_property(TARGET bullet_${library} PROPERTY COMPILE_OPTIONS -w)
  set_property(TARGET bullet_${library} PROPERTY CXX_STANDARD 11)
endforeach()
target_link_libraries(bullet_BulletCollision PUBLIC bullet_LinearMath)
target_link_libraries(bullet_BulletDynamics PUBLIC bullet_BulletCollision)
