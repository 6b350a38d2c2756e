# Targets that are not part of the product: simulators, tests, benchmarks and fuzzers.

# tessaro_simulator(<name> [PUBLIC <library>...] [PRIVATE <library>...])
# Makes the current folder the library sim::<name>.
function(tessaro_simulator name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC;PRIVATE")
  tessaro_find_sources(sources)
  add_library(sim_${name} STATIC ${sources})
  add_library(sim::${name} ALIAS sim_${name})
  target_include_directories(sim_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(sim_${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  tessaro_reuse_header(sim_${name} tessaro_precompiled)
endfunction()

if(TESSARO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Optimising assertions costs far more time than it wins.
  tessaro_precompiled_header(tessaro_precompiled_tests precompiled_tests.h)
  target_compile_options(tessaro_precompiled_tests PRIVATE -O0)
  target_link_libraries(tessaro_precompiled_tests PRIVATE GTest::gmock)
endif()

# tessaro_tests(<name> LABELS <label>... LINK <library>...)
# Makes the current folder the program <name>_tests. CTest runs each of its tests in a process of its own.
function(tessaro_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;LINK")
  tessaro_find_sources(sources)
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE -O0 -fPIC)
  set_target_properties(${name}_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(${name}_tests PRIVATE ${arg_LINK} sim::kit GTest::gmock_main)
  tessaro_reuse_header(${name}_tests tessaro_precompiled_tests)
  set_directory_properties(PROPERTIES LABELS "${arg_LABELS}")
  gtest_discover_tests(${name}_tests TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       NO_PRETTY_VALUES PROPERTIES TIMEOUT 180)
endfunction()

if(TESSARO_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# tessaro_benchmarks(LINK <library>...)
# Makes each <name>.cpp of the current folder the program bench_<folder>_<name>. A clock is chosen once for a
# process, so benchmarks that need different clocks go in different files.
function(tessaro_benchmarks)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LINK")
  tessaro_program_for_each_source(bench ${arg_LINK} bench_kit benchmark::benchmark_main)
endfunction()

# tessaro_fuzzers(LINK <library>...)
# Makes each <name>.cpp of the current folder the program fuzz_<folder>_<name>.
function(tessaro_fuzzers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LINK")
  tessaro_program_for_each_source(fuzz ${arg_LINK} -fsanitize=fuzzer)
endfunction()

function(tessaro_program_for_each_source kind)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  tessaro_find_sources(sources)
  foreach(source IN LISTS sources)
    cmake_path(GET source STEM name)
    set(target ${kind}_${folder}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
  endforeach()
endfunction()
