// libcurl's functions as the program calls them. On Linux libcurl is loaded on
// the first call of Curl(), not at start: it brings some thirty libraries
// (OpenSSL, GnuTLS, Kerberos, LDAP, SSH...) whose loading is most of the time
// of a run that needs no network. The Windows build has libcurl linked in.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace zentora::http::detail {

// Every libcurl function the program calls, by its name without "curl_".
// clang-format off
#define ZENTORA_CURL_FUNCTIONS(X)                                                                       \
  X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo) X(easy_pause)               \
  X(easy_strerror) X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle)            \
  X(multi_perform) X(multi_poll) X(multi_wakeup) X(multi_info_read) X(multi_strerror) X(slist_append)   \
  X(slist_free_all) X(url) X(url_cleanup) X(url_set) X(url_get) X(url_strerror) X(free)
// clang-format on

struct CurlAPI {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name of a member, not an expression
#define ZENTORA_CURL_MEMBER(name) decltype(&::curl_##name) name;
  ZENTORA_CURL_FUNCTIONS(ZENTORA_CURL_MEMBER)
#undef ZENTORA_CURL_MEMBER
};

// libcurl, loaded and set up (curl_global_init) on the first call, which
// every entry into libcurl's use (parsing an address, a transfer, the trusted
// certificates) goes through; later calls cost nothing. Thread-safe: the first
// caller does the work, the others wait until it is done. A libcurl that
// cannot be loaded or set up is an error (base::ErrNoLibrary, with the
// library and the loader's reason), the same one for every later call: what
// needed it fails like a download that could not be made.
base::Result<const CurlAPI*> LoadCurl();

// The libcurl LoadCurl has loaded; calling it before LoadCurl has succeeded is
// a programming error (a fatal internal fault).
const CurlAPI& Curl();

}  // namespace zentora::http::detail
