// The conventional proxy environment rules (declared in transport.h).
#include "http/proxy_env.h"

#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/env.h"
#include "http/host.h"
#include "http/idn.h"
#include "http/transport.h"

namespace zentora::http {
namespace detail {
namespace {

// An empty value counts as unset, so an empty HTTPS_PROXY still lets https_proxy decide. The
// result is empty when neither holds text.
std::string getenvAny(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    if (auto v = base::GetEnv(name); v && !v->empty()) {
      return std::move(*v);
    }
  }
  return {};
}

}  // namespace

// The host is parsed as an address once, up front, so that address entries compare by value rather
// than by spelling.
bool noProxyMatches(std::string_view list, std::string_view host, std::string_view port) {
  const std::string h = base::AsciiLower(host);
  const auto hostIP = ParseIP(h);
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const std::string entry = base::AsciiLower(base::TrimBlanks(
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    // After the last entry, size() + 1 ends the loop; size() alone would pass the condition again
    // and never finish. An empty list still gets one pass, whose empty entry is skipped.
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) {
      continue;
    }
    if (entry == "*") {
      return true;
    }
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
      // An address range such as 10.0.0.0/8.
      const auto net = ParseIP(std::string_view(entry).substr(0, slash));
      const std::string bitsText = entry.substr(slash + 1);
      // At most three digits, so std::stoi gets 0 to 999 and cannot throw. A malformed range is
      // skipped, not tried as a name.
      if (net && hostIP && !bitsText.empty() && bitsText.size() <= 3 &&
          bitsText.find_first_not_of("0123456789") == std::string::npos &&
          InPrefix(*hostIP, *net, std::stoi(bitsText))) {
        return true;
      }
      continue;
    }
    // A bare IPv6 literal, in brackets or not, has no port.
    auto [pattern, entryPort] =
        SplitHostPort(entry).value_or(std::pair<std::string_view, std::string_view>(entry, {}));
    // "example.com:8443" is skipped for port 443; an entry without a port applies to every port.
    if (!entryPort.empty() && entryPort != port) {
      continue;
    }
    if (const auto ip = ParseIP(pattern)) {
      if (hostIP && *ip == *hostIP) {
        return true;
      }
      continue;
    }
    // A domain matches itself and every name below it; "*." or "." in front
    // means the same.
    if (pattern.starts_with("*.")) {
      pattern.remove_prefix(2);
    } else if (pattern.starts_with('.')) {
      pattern.remove_prefix(1);
    }
    // "*." has nothing left here, and an empty pattern would match a host that ends in a dot.
    if (pattern.empty()) {
      continue;
    }
    const std::string asciiPattern = base::AsciiLower(HostPatternToASCII(pattern));
    pattern = asciiPattern;
    if (h == pattern ||
        (h.size() > pattern.size() && h.ends_with(pattern) && h[h.size() - pattern.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace detail

base::Result<std::optional<URL>> ProxyFromEnvironment(const URL& target) {
  std::string value;
  if (target.Scheme() == "https") {
    value = detail::getenvAny("HTTPS_PROXY", "https_proxy");
  } else if (target.Scheme() == "http") {
    value = detail::getenvAny("HTTP_PROXY", "http_proxy");
  }
  if (value.empty()) {
    return std::nullopt;
  }
  const std::string host = target.Hostname();
  if (IsLoopbackHost(host)) {
    return std::nullopt;
  }
  if (detail::noProxyMatches(detail::getenvAny("NO_PROXY", "no_proxy"), host, target.EffectivePort())) {
    return std::nullopt;
  }
  if (value.find("://") == std::string::npos) {
    value = "http://" + value;
  }
  // The value is not quoted in the error: it may hold a password.
  auto proxy = URL::Parse(value);
  // A bad value fails the call; std::nullopt would mean a direct connection and hide the mistake.
  if (!proxy || proxy->Host().empty()) {
    return base::Fail(base::Error::Plain("invalid proxy address in the environment"));
  }
  return std::optional<URL>(std::move(*proxy));
}

}  // namespace zentora::http
