// The conventional proxy environment rules (declared in transport.h).
#include "http/proxy_env.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "http/inet.h"
#include "http/transport.h"

namespace zentora::http {
namespace detail {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// An IP address literal in network byte order: 4 bytes, or 16 for IPv6.
struct ipAddr {
  std::array<unsigned char, 16> bytes{};
  int len = 0;
};

std::optional<ipAddr> parseIP(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string s(text);
  ipAddr ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 16;
    return ip;
  }
  return std::nullopt;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it maps.
ipAddr unmap(const ipAddr& ip) {
  static constexpr std::array<unsigned char, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.len == 16 && std::memcmp(ip.bytes.data(), kPrefix.data(), kPrefix.size()) == 0) {
    ipAddr v4;
    v4.len = 4;
    std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
    return v4;
  }
  return ip;
}

bool inPrefix(const ipAddr& ip, const ipAddr& net, int bits) {
  if (ip.len != net.len || bits < 0 || bits > ip.len * 8) {
    return false;
  }
  for (int i = 0; i < ip.len && bits > 0; ++i, bits -= 8) {
    const int take = bits >= 8 ? 8 : bits;
    const auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) {
      return false;
    }
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; a bare IPv6 literal has no port.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view entry) {
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close != std::string_view::npos) {
      const std::string_view host = entry.substr(1, close - 1);
      const std::string_view rest = entry.substr(close + 1);
      return {host, rest.starts_with(':') ? rest.substr(1) : std::string_view()};
    }
  }
  const auto colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    return {entry.substr(0, colon), entry.substr(colon + 1)};
  }
  return {entry, {}};
}

std::string getenvAny(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use of the environment
    if (v != nullptr && *v != '\0') {
      return v;
    }
  }
  return {};
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (lower(host) == "localhost") {
    return true;
  }
  const auto ip = parseIP(host);
  if (!ip) {
    return false;
  }
  const ipAddr v = unmap(*ip);
  if (v.len == 4) {
    return v.bytes[0] == 127;
  }
  static constexpr std::array<unsigned char, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(v.bytes.data(), kLoop.data(), 16) == 0;
}

bool noProxyMatches(std::string_view list, std::string_view host, std::string_view port) {
  const std::string h = lower(host);
  const auto hostIP = parseIP(h);
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const std::string entry = lower(
        trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (entry.empty()) {
      continue;
    }
    if (entry == "*") {
      return true;
    }
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
      // An address range such as 10.0.0.0/8.
      const auto net = parseIP(std::string_view(entry).substr(0, slash));
      const std::string bitsText = entry.substr(slash + 1);
      if (net && hostIP && !bitsText.empty() && bitsText.size() <= 3 &&
          bitsText.find_first_not_of("0123456789") == std::string::npos &&
          inPrefix(unmap(*hostIP), unmap(*net), std::stoi(bitsText))) {
        return true;
      }
      continue;
    }
    auto [pattern, entryPort] = splitHostPort(entry);
    if (!entryPort.empty() && entryPort != port) {
      continue;
    }
    if (const auto ip = parseIP(pattern)) {
      if (hostIP && unmap(*ip).len == unmap(*hostIP).len && unmap(*ip).bytes == unmap(*hostIP).bytes) {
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
    if (pattern.empty()) {
      continue;
    }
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
  if (detail::isLoopbackHost(host)) {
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
  if (!proxy || proxy->Host().empty()) {
    return base::Fail(base::Error::Plain("invalid proxy address in the environment"));
  }
  return std::optional<URL>(std::move(*proxy));
}

}  // namespace zentora::http
