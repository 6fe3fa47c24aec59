#include "http/curl_global.h"

#include <curl/curl.h>

#include <mutex>

#include "base/error.h"

namespace zentora::http::detail {

void initCurl() {
  // Every libcurl call of the program goes after this one, which runs once:
  // no other thread can be inside libcurl while it sets itself up.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      base::InternalFault("http: libcurl failed to initialise");
    }
  });
}

}  // namespace zentora::http::detail
