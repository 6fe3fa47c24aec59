# zentora_unit_test(NAME SOURCES... LIBS ... [PROPERTIES ...]): a GoogleTest program
# whose tests CTest discovers one by one, labelled "unit" so that `ctest -L unit`
# runs them alone; PROPERTIES are further test properties (RESOURCE_LOCK, ...).
function(zentora_unit_test name)
  if(NOT ZENTORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT ZENTORA_TEST_DISCOVERY_MODE)
    set(ZENTORA_TEST_DISCOVERY_MODE POST_BUILD)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS unit ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${ZENTORA_TEST_DISCOVERY_MODE})
endfunction()

# zentora_gui_test(TARGET): a test program that opens real windows; CTest runs
# it under its own X server (scripts/xvfb-run-test), labelled "gui".
function(zentora_gui_test target)
  add_test(NAME ${target}
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/xvfb-run-test" $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS gui TIMEOUT 300)
endfunction()
