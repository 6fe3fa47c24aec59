// The desktop's proxy settings on Linux, read through GIO's default proxy
// resolver. GIO picks what the desktop uses: GNOME's proxy settings (fixed
// proxies per scheme with their ignored hosts, or a configuration script or
// automatic discovery), or libproxy on other desktops. It answers with the
// proxies to try in order, already past the ignored hosts, as URIs such as
// "http://p:8080", "socks5://s:1080" or "direct://"; they become one proxy
// list of general entries, so the first of them is the one taken.
#include <gio/gio.h>

#include "sysproxy/sysproxy.h"

namespace zentora::sysproxy::detail {
namespace {

// Proxy list entries are split at semicolons, spaces and tabs and read as
// "scheme=address" when they hold "=": these characters, possible in the user
// name or password of a proxy URI, are percent-escaped, which the transport
// undoes.
std::string escapeListCharacters(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (const char c : uri) {
    switch (c) {
      case '=':
        out += "%3D";
        break;
      case ';':
        out += "%3B";
        break;
      case ' ':
        out += "%20";
        break;
      case '\t':
        out += "%09";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string listEntry(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  const std::string_view scheme = sep == std::string_view::npos ? std::string_view() : uri.substr(0, sep);
  if (scheme == "direct") {
    return "DIRECT";
  }
  // GIO's SOCKS 5 proxies (and "socks", which it tries as SOCKS 5 first) are
  // handed the host name to resolve, which the transport calls socks5h.
  if (scheme == "socks" || scheme == "socks5") {
    return "socks5h" + escapeListCharacters(uri.substr(sep));
  }
  return escapeListCharacters(uri);
}

}  // namespace

lookupResult systemProxy(const http::URL& address) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // owned by GIO
  GError* error = nullptr;
  gchar** uris = g_proxy_resolver_lookup(resolver, address.String().c_str(), nullptr, &error);
  if (uris == nullptr) {
    lookupResult failed;
    failed.err = base::Errorf("g_proxy_resolver_lookup: %s",
                              error != nullptr ? error->message : "no answer and no error");
    g_clear_error(&error);
    return failed;
  }
  lookupResult result;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (!result.proxy.empty()) {
      result.proxy += ';';
    }
    result.proxy += listEntry(*uri);
  }
  g_strfreev(uris);
  return result;
}

}  // namespace zentora::sysproxy::detail
