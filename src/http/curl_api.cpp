#include "http/curl_api.h"

#include <mutex>

#include "base/error.h"
#ifndef _WIN32
#include "base/shared_library.h"
#endif

namespace zentora::http::detail {
namespace {

CurlAPI load() {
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
#define ZENTORA_CURL_SYMBOL(name) api.name = library.Get<decltype(&::curl_##name)>("curl_" #name);
  ZENTORA_CURL_FUNCTIONS(ZENTORA_CURL_SYMBOL)
#undef ZENTORA_CURL_SYMBOL
  const auto globalInit = library.Get<decltype(&::curl_global_init)>("curl_global_init");
#endif
  // Before any other libcurl call, and once: no other thread can be inside
  // libcurl while it sets itself up.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    base::InternalFault("http: libcurl failed to initialise");
  }
  return api;
}

}  // namespace

const CurlAPI& Curl() {
  static const CurlAPI api = load();
  return api;
}

}  // namespace zentora::http::detail
