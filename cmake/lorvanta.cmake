# lorvanta_library(NAME DIR [DEPS ...]): a static library of every .cpp under DIR
# (not descending into sub-folders that are libraries of their own).
function(lorvanta_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder whose code is still to come builds as an empty library.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# lorvanta_test(NAME DIR [DEPS ...]): one GoogleTest executable of every .cpp under DIR,
# linked with the shared test support (tests/support).
function(lorvanta_test name dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} lorvanta_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Rows are named by their name generators; their printed fields show in failures, not in test names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

# lorvanta_fuzz_target(NAME SOURCE [DEPS ...]): a libFuzzer executable, part of
# the lorvanta_fuzz target; only configured with LORVANTA_FUZZ.
function(lorvanta_fuzz_target name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(lorvanta_fuzz ${name})
endfunction()
