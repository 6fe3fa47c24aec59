# The SDK of Windows' system web view (its C++ header and loader DLL) for the
# window program: fetched once per pinned version into a cache outside the
# checkout by scripts/fetch-webview-sdk (which pins the version), unless
# ZENTORA_WEBVIEW_SDK names a folder holding it already. Nothing of it is in
# the repository.
set(ZENTORA_WEBVIEW_SDK "" CACHE PATH
    "Folder of the web view SDK (with build/native/include); empty: scripts/fetch-webview-sdk fetches and caches it")
set(zentora_webview_sdk "${ZENTORA_WEBVIEW_SDK}")
if(NOT zentora_webview_sdk)
  # Run at every configure, so that a new pinned version is picked up; a
  # cached one answers at once.
  execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-webview-sdk"
                  OUTPUT_VARIABLE zentora_webview_sdk OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "the web view SDK could not be fetched (scripts/fetch-webview-sdk)")
  endif()
endif()
set(ZENTORA_WEBVIEW_LOADER_DLL "${zentora_webview_sdk}/build/native/x64/WebView2Loader.dll")
set(ZENTORA_WEBVIEW_HEADER "${zentora_webview_sdk}/build/native/include/WebView2.h")
if(NOT EXISTS "${ZENTORA_WEBVIEW_HEADER}" OR NOT EXISTS "${ZENTORA_WEBVIEW_LOADER_DLL}")
  message(FATAL_ERROR "no web view SDK in ${zentora_webview_sdk}")
endif()

# The header as MinGW reads it: a system include folder (its MSVC pragmas and
# style raise none of our warnings), and the shell's compatibility folder for
# the file names it spells differently (src/shell/win32/webview_sdk.h).
add_library(zentora_webview_sdk INTERFACE)
target_include_directories(zentora_webview_sdk SYSTEM INTERFACE "${zentora_webview_sdk}/build/native/include"
                           "${PROJECT_SOURCE_DIR}/src/shell/win32/sdk-compat")
