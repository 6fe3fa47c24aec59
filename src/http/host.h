// Host names and address literals as the HTTP client, the proxy rules and the
// command line read them: IP literals, the loopback test, and "host:port"
// splitting. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zentora::http {

// An IP address in network byte order: 4 bytes, or 16 for IPv6.
struct IPAddress {
  std::array<unsigned char, 16> bytes{};
  int len = 0;
  bool operator==(const IPAddress&) const = default;
};

// An IPv4 literal in dotted decimal, or an IPv6 literal with or without its
// brackets. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the IPv4 address
// it maps, so that both forms of one address compare equal.
std::optional<IPAddress> ParseIP(std::string_view text);

// Whether the first `bits` bits of the two addresses agree (false for
// addresses of different families or a prefix longer than the address).
bool InPrefix(const IPAddress& ip, const IPAddress& net, int bits);

// Whether the host is this computer: "localhost" in any letter case (no other
// name, not even one below it), or a loopback literal (127.0.0.0/8, ::1, and
// the IPv4-mapped form of 127.0.0.0/8), IPv6 in brackets or not.
bool IsLoopbackHost(std::string_view host);

// "host:port" or "[v6]:port" as host (without brackets) and port (possibly
// empty); none when the text is not of that form: no colon, a bare IPv6
// literal, brackets without a colon right after them, or stray brackets.
std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view text);

}  // namespace zentora::http
