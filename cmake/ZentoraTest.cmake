# zentora_unit_test(NAME SOURCES... LIBS ...): a GoogleTest program whose tests
# CTest discovers one by one, labelled "unit" so that `ctest -L unit` runs them alone.
function(zentora_unit_test name)
  if(NOT ZENTORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS unit
    DISCOVERY_TIMEOUT 60)
endfunction()
