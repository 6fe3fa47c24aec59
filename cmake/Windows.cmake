# The Windows build: included by the top-level CMakeLists.txt when the target
# system is Windows (configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake;
# scripts/test-windows does all of it). Tests run on this machine under Wine:
# CTest starts every Windows program through the wrapper configured below, which
# gives it the build's own Wine prefix and the X display of the test run.
if(ZENTORA_SANITIZE)
  message(FATAL_ERROR "the Windows build has no sanitizers; leave ZENTORA_SANITIZE empty")
endif()
set(ZENTORA_BUILD_BENCH OFF)

# Windows 10 API level: GetDpiForWindow and the per-monitor DPI messages.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# MinGW's <time.h> offers the POSIX localtime_r (over localtime_s) only on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(ZENTORA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix in which the Windows tests run (made by scripts/test-windows)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

if(ZENTORA_BUILD_TESTS)
  enable_testing()
  # GoogleTest is built from the source that Debian's googletest package ships:
  # there is no MinGW build of it to link against.
  set(ZENTORA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZENTORA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Our warning flags are for our code, not for GoogleTest's.
    set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS -w)
  endforeach()
  include(GoogleTest)
  # Listing a test program's cases needs Wine and the test display, which exist
  # while the tests run, not while the build runs.
  set(ZENTORA_TEST_DISCOVERY_MODE PRE_TEST)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ZentoraTest.cmake)

# The service (money, models, converter, cache, reader, download, proxy decision,
# the rate store, the command-line program) needs MinGW builds of libcurl, GMP, expat and SQLite:
# scripts/build-windows-deps makes them and prints their prefixes for this.
set(ZENTORA_WINDOWS_DEPS "" CACHE STRING
    "Prefixes of the MinGW builds of the service's libraries (';'-separated), from scripts/build-windows-deps; empty: the Windows layers alone")
if(ZENTORA_WINDOWS_DEPS)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDeps.cmake)
  # Seen from Wine, the host's root is drive Z:.
  set(ZENTORA_CBR_TESTDATA "Z:${PROJECT_SOURCE_DIR}/testdata/cbr")
  include(${CMAKE_CURRENT_LIST_DIR}/WebViewSdk.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)
endif()

add_subdirectory(src/base)
add_subdirectory(src/win32)
if(ZENTORA_WINDOWS_DEPS)
  add_subdirectory(src/models)
  add_subdirectory(src/converter)
  add_subdirectory(src/cache)
  add_subdirectory(src/http)
  add_subdirectory(src/parser)
  add_subdirectory(src/bank)
  add_subdirectory(src/store)
  add_subdirectory(src/telegram)
  add_subdirectory(src/app)
endif()
add_subdirectory(src/window)
add_subdirectory(src/sysproxy)
if(ZENTORA_WINDOWS_DEPS)
  add_subdirectory(src/cli)
  # The window program: the shell over the system web view, and its start-up.
  add_subdirectory(src/shell)
  add_subdirectory(src/main)
endif()
add_subdirectory(packaging/windows)
