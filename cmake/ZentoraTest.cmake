# zentora_unit_test(NAME SOURCES... LIBS ... [PROPERTIES ...] [WINDOWS_SKIP ...]): a
# GoogleTest program whose tests CTest discovers one by one, labelled "unit" so that
# `ctest -L unit` runs them alone; PROPERTIES are further test properties
# (RESOURCE_LOCK, ...); WINDOWS_SKIP names (GoogleTest patterns) the tests that the
# Windows build cannot run, each with its reason beside it.
function(zentora_unit_test name)
  if(NOT ZENTORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES;WINDOWS_SKIP" ${ARGN})
  # A test whose testing library (local servers, the program run as a user) is
  # not built for Windows is left out of the Windows build.
  if(WIN32)
    foreach(lib IN LISTS ARG_LIBS)
      if(lib MATCHES "_testing$" AND NOT TARGET ${lib})
        return()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(TARGET unit_tests)
    add_dependencies(unit_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/src/win32/testing/posix_compat.h)
    # The Windows build's -O3 makes GCC 12 report impossible overlapping copies
    # inside std::string's own concatenation in the tests (GCC bug 105329).
    target_compile_options(${name} PRIVATE -Wno-restrict)
    # <iconv.h> for the tests, over the system's code pages.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/win32/testing)
  endif()
  if(NOT ZENTORA_TEST_DISCOVERY_MODE)
    set(ZENTORA_TEST_DISCOVERY_MODE POST_BUILD)
  endif()
  set(filter)
  if(WIN32 AND ARG_WINDOWS_SKIP)
    list(JOIN ARG_WINDOWS_SKIP ":" skipped)
    set(filter TEST_FILTER "-${skipped}")
  endif()
  gtest_discover_tests(${name}
    ${filter}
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
