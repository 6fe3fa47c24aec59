// Absolute URLs as the HTTP client uses them: parsed into parts (by libcurl's
// URL parser, so the client and the transfer agree on what an address means),
// resolved against a base for redirects, and printed with any password masked
// for messages. Plain values; safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::http {

class URL {
 public:
  URL() = default;

  // An absolute URL with a scheme ("https://host/path?query"). Any scheme is
  // accepted here; the transport decides which ones it can reach.
  static base::Result<URL> Parse(std::string_view text);

  // The target of a reference such as a Location header: absolute, or
  // relative to this URL ("/path", "other", "?q", "//host/path").
  base::Result<URL> Resolve(std::string_view reference) const;

  // The whole address, password included: for the transfer, never for messages.
  const std::string& String() const { return text_; }
  // The whole address with any password replaced by "***" (user:***@host):
  // for messages and logs.
  std::string Redacted() const;
  // `text` with every occurrence of this address's password, as written in
  // the address or decoded, replaced by "***": for messages made by others
  // (libcurl's) that may quote the address.
  std::string MaskPasswordIn(std::string_view text) const;

  // The same address with another port.
  base::Result<URL> WithPort(std::string_view port) const;

  const std::string& Scheme() const { return scheme_; }  // lower case
  const std::string& User() const { return user_; }
  const std::optional<std::string>& Password() const { return password_; }
  // The host as written, IPv6 literals in brackets, without the port.
  const std::string& Host() const { return host_; }
  // The host without IPv6 brackets.
  std::string Hostname() const;
  // The port as written; empty when the address gives none.
  const std::string& Port() const { return port_; }
  // Scheme, "://", the host as written and ":port" when the address gives
  // one: no user information, path, query or fragment.
  std::string Origin() const {
    return port_.empty() ? scheme_ + "://" + host_ : scheme_ + "://" + host_ + ":" + port_;
  }
  // The port as written, or the scheme's default (DefaultPort); empty if the
  // scheme has none.
  std::string EffectivePort() const;
  // The path in escaped form, "/" at least for http and https.
  const std::string& Path() const { return path_; }
  // The query without "?"; empty when there is none.
  const std::string& Query() const { return query_; }

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  friend class URLBuilder;
  std::string text_;
  std::string scheme_;
  std::string user_;
  std::optional<std::string> password_;
  std::string host_;
  std::string port_;
  std::string path_;
  std::string query_;
};

// What stands in for a password in texts meant for people.
inline constexpr std::string_view kPasswordMask = "***";

// The port a scheme implies when an address names none: 80 for http, 443 for
// https, 1080 for socks4, socks4a, socks5 and socks5h; empty for any other.
std::string_view DefaultPort(std::string_view scheme);

// An address text, parseable or not, with the password of its user
// information (between the first ":" after the user name and the last "@"
// of the authority) replaced by kPasswordMask; for quoting in messages.
std::string RedactUserinfo(std::string_view text);

}  // namespace zentora::http
