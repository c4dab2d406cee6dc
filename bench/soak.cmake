# The soak benchmark, included by bench/CMakeLists.txt: a million bodies in
# thousands of worlds through the fake host, with the real physics library
# when it is built and the recording one otherwise.
find_package(benchmark REQUIRED)
find_package(GTest REQUIRED)

add_executable(soak_benchmark ${CMAKE_CURRENT_LIST_DIR}/soak_benchmark.cpp
                              ${CMAKE_SOURCE_DIR}/tests/support/fake_host.cpp)
target_include_directories(soak_benchmark PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(soak_benchmark PRIVATE kinetarium_core GTest::gtest benchmark::benchmark)
if(TARGET Newton)
  target_link_libraries(soak_benchmark PRIVATE Newton)
else()
  target_sources(soak_benchmark PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fake_newton.cpp)
  target_compile_definitions(soak_benchmark PRIVATE SOAK_FAKE_PHYSICS)
endif()
if(TARGET bench)
  add_dependencies(bench soak_benchmark)
endif()
