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
  // The whole address with any password replaced by "xxxxx": for messages.
  std::string Redacted() const;

  const std::string& Scheme() const { return scheme_; }  // lower case
  const std::string& User() const { return user_; }
  const std::optional<std::string>& Password() const { return password_; }
  // The host as written, IPv6 literals in brackets, without the port.
  const std::string& Host() const { return host_; }
  // The host without IPv6 brackets.
  std::string Hostname() const;
  // The port as written; empty when the address gives none.
  const std::string& Port() const { return port_; }
  // The port as written, or the scheme's default (80, 443); empty if unknown.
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

}  // namespace zentora::http
