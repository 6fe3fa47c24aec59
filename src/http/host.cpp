/*
 * Turns address literals into bytes and judges hosts by those bytes instead of their spelling.
 * ParseIP is the base: IsLoopbackHost uses it for whatever is not localhost, and InPrefix compares
 * addresses of the form it returns. SplitHostPort stands apart: it only cuts text and returns
 * views into its argument, which must outlive them.
 */
#include "http/host.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/inet.h"

#include "base/ascii.h"

namespace zentora::http {

std::optional<IPAddress> ParseIP(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  IPAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) {
    return std::nullopt;
  }
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, sizeof kMapped) == 0) {
    IPAddress v4;
    v4.len = 4;
    std::memcpy(v4.bytes.data(), ip.bytes.data() + sizeof kMapped, 4);
    return v4;
  }
  ip.len = 16;
  return ip;
}

bool InPrefix(const IPAddress& ip, const IPAddress& net, int bits) {
  if (ip.len != net.len || bits < 0 || bits > ip.len * 8) {
    return false;
  }
  for (int i = 0; i < ip.len && bits > 0; ++i, bits -= 8) {
    const int take = bits >= 8 ? 8 : bits;
    // With 23 bits the third byte takes 7, giving mask 0xfe: 3 and 2 then agree, while 4 and 2
    // differ.
    const auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) {
      return false;
    }
  }
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  if (base::EqualFoldAscii(host, "localhost")) {
    return true;
  }
  const auto ip = ParseIP(host);
  if (!ip) {
    return false;
  }
  if (ip->len == 4) {
    return ip->bytes[0] == 127;
  }
  static constexpr IPAddress kLoopback6{.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, .len = 16};
  return *ip == kLoopback6;
}

std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view text) {
  // For a bare "fe80::1" the last colon leaves the host "fe80:", whose remaining colon gets it
  // refused below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The closing bracket must stand right before the last colon, so "[fe80::1]" and
    // "[fe80::1]x:80" are both refused.
    if (close == std::string_view::npos || close + 1 != colon) {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  const std::string_view port = text.substr(colon + 1);
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{host, port};
}

}  // namespace zentora::http
