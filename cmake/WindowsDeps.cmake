# The service's libraries for the Windows build: static MinGW builds made by
# scripts/build-windows-deps, presented under the target names the Linux build
# gets from pkg-config and CMake packages, so that the modules' CMakeLists.txt
# are the same for both systems.
function(zentora_windows_dep_library var)
  find_library(${var} NAMES ${ARGN} PATHS ${ZENTORA_WINDOWS_DEPS} PATH_SUFFIXES lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${ARGN}: not in ZENTORA_WINDOWS_DEPS (${ZENTORA_WINDOWS_DEPS}); run scripts/build-windows-deps")
  endif()
endfunction()

function(zentora_windows_dep_include var header)
  find_path(${var} ${header} PATHS ${ZENTORA_WINDOWS_DEPS} PATH_SUFFIXES include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${header}: not in ZENTORA_WINDOWS_DEPS (${ZENTORA_WINDOWS_DEPS}); run scripts/build-windows-deps")
  endif()
endfunction()

# libcurl over Schannel, and the system libraries it calls.
zentora_windows_dep_library(ZENTORA_CURL_LIBRARY libcurl.a curl)
zentora_windows_dep_include(ZENTORA_CURL_INCLUDE curl/curl.h)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZENTORA_CURL_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "${ZENTORA_CURL_LIBRARY};ws2_32;crypt32;secur32;bcrypt;wldap32;normaliz;advapi32")

# GMP and its C++ classes.
zentora_windows_dep_library(ZENTORA_GMPXX_LIBRARY libgmpxx.a gmpxx)
zentora_windows_dep_library(ZENTORA_GMP_LIBRARY libgmp.a gmp)
zentora_windows_dep_include(ZENTORA_GMP_INCLUDE gmpxx.h)
add_library(PkgConfig::GMPXX INTERFACE IMPORTED)
set_target_properties(PkgConfig::GMPXX PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZENTORA_GMP_INCLUDE}"
  INTERFACE_LINK_LIBRARIES "${ZENTORA_GMPXX_LIBRARY};${ZENTORA_GMP_LIBRARY}")

# The XML parser.
zentora_windows_dep_library(ZENTORA_EXPAT_LIBRARY libexpat.a expat)
zentora_windows_dep_include(ZENTORA_EXPAT_INCLUDE expat.h)
add_library(PkgConfig::EXPAT INTERFACE IMPORTED)
set_target_properties(PkgConfig::EXPAT PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZENTORA_EXPAT_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS XML_STATIC
  INTERFACE_LINK_LIBRARIES "${ZENTORA_EXPAT_LIBRARY}")
add_library(expat::expat ALIAS PkgConfig::EXPAT)

# The rate store's database.
zentora_windows_dep_library(ZENTORA_SQLITE3_LIBRARY libsqlite3.a sqlite3)
zentora_windows_dep_include(ZENTORA_SQLITE3_INCLUDE sqlite3.h)
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SQLITE3 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZENTORA_SQLITE3_INCLUDE}"
  INTERFACE_LINK_LIBRARIES "${ZENTORA_SQLITE3_LIBRARY}")

# Header-only libraries: Debian's own headers, which are the same for any target.
# Only their own files are put on the include path, not the rest of /usr/include.
set(zentora_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${zentora_host_headers}")
file(CREATE_LINK /usr/include/nlohmann "${zentora_host_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${zentora_host_headers}")

# The tests' local servers: cpp-httplib compiled without TLS.
if(ZENTORA_BUILD_TESTS)
  zentora_windows_dep_library(ZENTORA_HTTPLIB_LIBRARY libhttplib.a httplib)
  zentora_windows_dep_include(ZENTORA_HTTPLIB_INCLUDE httplib.h)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZENTORA_HTTPLIB_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${ZENTORA_HTTPLIB_LIBRARY};ws2_32")
endif()
