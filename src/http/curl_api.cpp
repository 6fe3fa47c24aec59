#include "http/curl_api.h"

#include "base/error.h"
#include "base/shared_library.h"

namespace zentora::http::detail {
namespace {

base::Result<CurlAPI> load() {
  CurlAPI api{};
#ifdef _WIN32
#define ZENTORA_CURL_ADDRESS(name) api.name = &::curl_##name;
  ZENTORA_CURL_FUNCTIONS(ZENTORA_CURL_ADDRESS)
#undef ZENTORA_CURL_ADDRESS
  const auto globalInit = &::curl_global_init;
#else
  // The OpenSSL build of libcurl, which the trusted certificates are shared
  // through (trust_openssl.cpp).
  const auto library = base::SharedLibrary::Load("libcurl.so.4");
  if (!library) {
    return base::Fail(library.error());
  }
  base::Status found = base::Ok();
#define ZENTORA_CURL_SYMBOL(name) found = found ? library->Find("curl_" #name, api.name) : found;
  ZENTORA_CURL_FUNCTIONS(ZENTORA_CURL_SYMBOL)
#undef ZENTORA_CURL_SYMBOL
  decltype(&::curl_global_init) globalInit = nullptr;
  found = found ? library->Find("curl_global_init", globalInit) : found;
  if (!found) {
    return base::Fail(found.error());
  }
#endif
  // Before any other libcurl call, and once: no other thread can be inside
  // libcurl while it sets itself up.
  if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return base::Fail(base::Errorf("%w libcurl: curl_global_init failed (%d)", base::ErrNoLibrary,
                                   static_cast<int>(rc)));
  }
  return api;
}

}  // namespace

base::Result<const CurlAPI*> LoadCurl() {
  static const base::Result<CurlAPI> api = load();
  if (!api) {
    return base::Fail(api.error());
  }
  return &*api;
}

const CurlAPI& Curl() {
  const auto api = LoadCurl();
  if (!api) {
    base::InternalFault("http: libcurl used before it was loaded");
  }
  return **api;
}

}  // namespace zentora::http::detail
