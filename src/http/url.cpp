#include "http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "http/curl_api.h"
#include "http/idn.h"

namespace zentora::http {
namespace {

struct URLHandleDeleter {
  void operator()(CURLU* h) const { detail::Curl().url_cleanup(h); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

// Any scheme may be parsed (a proxy address may be socks5://...); the path is
// taken as written apart from dot segments, which every client removes.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

base::Error parseError(std::string_view text, CURLUcode rc) {
  return base::Errorf("invalid URL %q: %s", RedactUserinfo(text), detail::Curl().url_strerror(rc));
}

// One part of a parsed address; empty when the address has none, which
// libcurl tells by the code `absent` (none: the part is always there).
base::Result<std::string> part(CURLU* h, CURLUPart which, std::optional<CURLUcode> absent = std::nullopt) {
  char* out = nullptr;
  const CURLUcode rc = detail::Curl().url_get(h, which, &out, 0);
  if (absent && rc == *absent) {
    return std::string();
  }
  if (rc != CURLUE_OK) {
    return base::Fail(base::Errorf("URL part: %s", detail::Curl().url_strerror(rc)));
  }
  std::string value(out);
  detail::Curl().free(out);
  return value;
}

}  // namespace

// The parts are copied out of a libcurl handle once; URL itself holds no handle
// so that it stays a cheap, thread-safe value.
class URLBuilder {
 public:
  static base::Result<URL> Build(CURLU* h, std::string_view original) {
    if (auto ascii = asciiHost(h, original); !ascii) {
      return base::Fail(ascii.error());
    }
    URL u;
    auto text = part(h, CURLUPART_URL);
    auto scheme = part(h, CURLUPART_SCHEME, CURLUE_NO_SCHEME);
    auto user = part(h, CURLUPART_USER, CURLUE_NO_USER);
    auto host = part(h, CURLUPART_HOST, CURLUE_NO_HOST);
    auto port = part(h, CURLUPART_PORT, CURLUE_NO_PORT);
    auto path = part(h, CURLUPART_PATH);
    auto query = part(h, CURLUPART_QUERY, CURLUE_NO_QUERY);
    for (const auto* r : {&text, &scheme, &user, &host, &port, &path, &query}) {
      if (!r->has_value()) {
        return base::Fail(base::Errorf("invalid URL %q: %w", RedactUserinfo(original), r->error()));
      }
    }
    if (scheme->empty()) {
      return base::Fail(base::Errorf("invalid URL %q: missing scheme", RedactUserinfo(original)));
    }
    char* password = nullptr;
    const CURLUcode rc = detail::Curl().url_get(h, CURLUPART_PASSWORD, &password, 0);
    if (rc == CURLUE_OK) {
      u.password_ = std::string(password);
      detail::Curl().free(password);
    } else if (rc != CURLUE_NO_PASSWORD) {
      return base::Fail(parseError(original, rc));
    }
    u.text_ = std::move(*text);
    u.scheme_ = base::AsciiLower(*scheme);
    u.user_ = std::move(*user);
    u.host_ = std::move(*host);
    u.port_ = std::move(*port);
    u.path_ = std::move(*path);
    u.query_ = std::move(*query);
    return u;
  }

 private:
  // A host in other letters than ASCII is replaced by its ASCII form
  // (xn--...), which name lookups, proxies and TLS certificates know it by.
  // libcurl's own conversion is not used: it reads the host in the process's
  // locale, and the Windows build has none.
  static base::Status asciiHost(CURLU* h, std::string_view original) {
    auto host = part(h, CURLUPART_HOST, CURLUE_NO_HOST);
    if (!host) {
      return base::Fail(base::Errorf("invalid URL %q: %w", RedactUserinfo(original), host.error()));
    }
    if (base::IsAscii(*host)) {
      return base::Ok();
    }
    auto ascii = HostToASCII(*host);
    if (!ascii) {
      return base::Fail(base::Errorf("invalid URL %q: %w", RedactUserinfo(original), ascii.error()));
    }
    if (const CURLUcode rc = detail::Curl().url_set(h, CURLUPART_HOST, ascii->c_str(), 0); rc != CURLUE_OK) {
      return base::Fail(parseError(original, rc));
    }
    return base::Ok();
  }
};

namespace {

base::Result<URLHandle> handleFor(const std::string& text) {
  if (auto curl = detail::LoadCurl(); !curl) {
    return base::Fail(base::Errorf("URL %q: %w", RedactUserinfo(text), curl.error()));
  }
  URLHandle h(detail::Curl().url());
  if (!h) {
    base::InternalFault("http: out of memory for a URL handle");
  }
  const CURLUcode rc = detail::Curl().url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags);
  if (rc != CURLUE_OK) {
    return base::Fail(parseError(text, rc));
  }
  return h;
}

}  // namespace

base::Result<URL> URL::Parse(std::string_view text) {
  auto h = handleFor(std::string(text));
  if (!h) {
    return base::Fail(h.error());
  }
  return URLBuilder::Build(h->get(), text);
}

base::Result<URL> URL::Resolve(std::string_view reference) const {
  auto h = handleFor(text_);
  if (!h) {
    return base::Fail(h.error());
  }
  // Setting a URL on a handle that already holds one resolves it as a
  // reference relative to the old one.
  const std::string ref(reference);
  const CURLUcode rc = detail::Curl().url_set(h->get(), CURLUPART_URL, ref.c_str(), kParseFlags);
  if (rc != CURLUE_OK) {
    return base::Fail(parseError(reference, rc));
  }
  return URLBuilder::Build(h->get(), reference);
}

std::string URL::Redacted() const {
  if (!password_) {
    return text_;
  }
  auto h = handleFor(text_);
  if (!h || detail::Curl().url_set(h->get(), CURLUPART_PASSWORD, std::string(kPasswordMask).c_str(), 0) !=
                CURLUE_OK) {
    return Origin();  // never print the password, whatever failed
  }
  auto masked = part(h->get(), CURLUPART_URL);
  return masked ? *masked : Origin();
}

std::string URL::MaskPasswordIn(std::string_view text) const {
  std::string out(text);
  if (!password_ || password_->empty()) {
    return out;
  }
  std::vector<std::string> forms{*password_};
  if (auto h = handleFor(text_)) {
    char* decoded = nullptr;
    if (detail::Curl().url_get(h->get(), CURLUPART_PASSWORD, &decoded, CURLU_URLDECODE) == CURLUE_OK) {
      forms.emplace_back(decoded);
      detail::Curl().free(decoded);
    }
  }
  for (const std::string& form : forms) {
    for (std::size_t at = out.find(form); !form.empty() && at != std::string::npos;
         at = out.find(form, at + kPasswordMask.size())) {
      out.replace(at, form.size(), kPasswordMask);
    }
  }
  return out;
}

base::Result<URL> URL::WithPort(std::string_view port) const {
  auto h = handleFor(text_);
  if (!h) {
    return base::Fail(h.error());
  }
  const std::string text(port);
  if (const CURLUcode rc = detail::Curl().url_set(h->get(), CURLUPART_PORT, text.c_str(), 0);
      rc != CURLUE_OK) {
    return base::Fail(base::Errorf("port %q: %s", port, detail::Curl().url_strerror(rc)));
  }
  return URLBuilder::Build(h->get(), Redacted());
}

std::string URL::Hostname() const {
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') {
    return host_.substr(1, host_.size() - 2);
  }
  return host_;
}

std::string URL::EffectivePort() const {
  return port_.empty() ? std::string(DefaultPort(scheme_)) : port_;
}

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http") {
    return "80";
  }
  if (scheme == "https") {
    return "443";
  }
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
    return "1080";
  }
  return "";
}

std::string RedactUserinfo(std::string_view text) {
  std::size_t start = text.find("://");
  if (start != std::string_view::npos) {
    start += 3;
  } else if (text.starts_with("//")) {
    start = 2;
  } else {
    start = 0;
  }
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) {
    return std::string(text);
  }
  const std::size_t colon = text.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) {
    return std::string(text);
  }
  std::string out(text.substr(0, colon + 1));
  out += kPasswordMask;
  out += text.substr(at);
  return out;
}

}  // namespace zentora::http
