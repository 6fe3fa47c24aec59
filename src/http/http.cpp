/*
 * Runs an HTTP exchange over a RoundTripper: Client::Do sends a request, follows redirects hop by
 * hop and returns the first answer that is not to be followed. One timeLimit is shared by all hops
 * and by the returned body, so the limit covers reading the body as well as waiting for the
 * answer. Its timer is released on failure, or when the final body is closed or destroyed. The
 * rest builds what Do works on: checked requests, header fields whose names ignore letter case,
 * and status texts.
 */
#include "http/http.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "http/transport.h"

namespace zentora::http {
namespace {

// Letters, digits and the punctuation that HTTP allows in a token, the form a method name must
// have.
bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// 300, 304 and 305 are left out, so such answers go back to the caller even with a Location.
bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

base::Status defaultCheckRedirect(const Request& /*next*/, std::span<const Request> via) {
  // via holds the requests already sent, so the tenth redirect is the one refused and at most ten
  // requests go out.
  if (via.size() >= 10) {
    return base::Fail(base::Error::Plain("stopped after 10 redirects"));
  }
  return base::Ok();
}

// The exchange's time limit, as a context derived from the caller's, and the
// translation of its end into ErrTimeLimit. The caller's own end (cancelled,
// or a deadline of its own) is reported as it is.
struct timeLimit {
  base::Context caller;
  base::Context ctx;
  // Empty when there is no limit or once it has been called; callers swap it for null so that it
  // runs once.
  std::function<void()> release;  // ends the derived context and its timer
  std::chrono::milliseconds limit{0};

  // Gives the error to report for a failed hop or read. It becomes ErrTimeLimit only if a limit
  // was set, the derived context ended by its deadline and the caller's context is still running;
  // otherwise err is returned unchanged.
  base::Error translate(const Request& req, const base::Error& err) const {
    // Releasing the limit ends its context too, but as cancelled.
    const auto ended = ctx.Err();
    if (limit.count() > 0 && ended && ended->OwnKind() == &base::ErrDeadlineExceeded && !caller.Done()) {
      return base::Errorf("%s %s: %w (%d ms)", req.method, req.url.Redacted(), ErrTimeLimit, limit.count());
    }
    return err;
  }
};

// The body of the final response: reads are bounded by the exchange's time
// limit, and closing it releases the limit's timer.
class limitedBody final : public Body {
 public:
  // Takes the limit by shared_ptr because the body outlives the call to Do that created it.
  limitedBody(std::unique_ptr<Body> inner, std::shared_ptr<timeLimit> limit, Request req)
      : inner_(std::move(inner)), limit_(std::move(limit)), req_(std::move(req)) {}
  ~limitedBody() override { limitedBody::Close(); }
  limitedBody(const limitedBody&) = delete;
  limitedBody& operator=(const limitedBody&) = delete;

  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    auto got = inner_->Read(buf, n);
    if (!got) {
      // A limit that runs out in the middle of the body is reported as ErrTimeLimit, just as one
      // that runs out before the answer.
      return base::Fail(limit_->translate(req_, got.error()));
    }
    return got;
  }

  void Close() override {
    // Reached again from the destructor after an explicit Close, so the inner body has to bear
    // being closed twice.
    inner_->Close();
    if (limit_->release) {
      std::exchange(limit_->release, nullptr)();
    }
  }

 private:
  std::unique_ptr<Body> inner_;
  std::shared_ptr<timeLimit> limit_;
  Request req_;
};

// The request for the next hop. A 301, 302 or 303 turns anything but HEAD
// into a GET without body; 307 and 308 repeat the request as it was.
// Credentials are not carried to another host.
Request redirectRequest(const Request& original, const Request& current, int code, URL target) {
  Request next;
  // Carries the exchange's limited context on to the next hop, so the hops share one time limit
  // instead of starting a new one each.
  next.ctx = current.ctx;
  next.header = original.header;
  next.method = current.method;
  next.body = current.body;
  // The method is that of the current hop: a POST that a 303 has turned into a GET stays a GET,
  // even through a later 307.
  if ((code == 301 || code == 302 || code == 303) && current.method != "GET" && current.method != "HEAD") {
    next.method = "GET";
    next.body.clear();
    next.header.Del("Content-Type");
    next.header.Del("Content-Length");
  }
  // Compared with the first request's host, since the headers were copied from that request: from
  // h.example to other.example the four fields below are dropped.
  if (target.Hostname() != original.url.Hostname()) {
    for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
      next.header.Del(name);
    }
  }
  next.url = std::move(target);
  return next;
}

}  // namespace

// Returns the first field of that name. An absent field and an empty one both give an empty
// string; Has tells them apart.
std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::EqualFoldAscii(k, name)) {
      return v;
    }
  }
  return {};
}

bool Header::Has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const auto& f) { return base::EqualFoldAscii(f.first, name); });
}

// Replaces every field of that name, whatever its letter case, with a single one placed last.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

// Keeps fields of the same name already there, and Get goes on returning the earliest of them.
void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return base::EqualFoldAscii(f.first, name); });
}

base::Result<Request> NewRequest(const base::Context& ctx, std::string_view method, std::string_view url,
                                 std::string body) {
  // all_of holds for an empty string, so the empty method needs its own test.
  if (method.empty() || !std::ranges::all_of(method, isTokenChar)) {
    return base::Fail(base::Errorf("invalid method %q", method));
  }
  auto parsed = URL::Parse(url);
  if (!parsed) {
    return base::Fail(parsed.error());
  }
  Request req;
  req.method = std::string(method);
  req.url = std::move(*parsed);
  req.body = std::move(body);
  req.ctx = ctx;
  return req;
}

std::string_view StatusText(int code) {
  // The size must be kept in step with the list: a larger number would add entries with code 0 and
  // an empty text, a smaller one does not compile.
  static constexpr std::array<std::pair<int, std::string_view>, 62> kTexts{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  const auto* it = std::ranges::find(kTexts, code, &std::pair<int, std::string_view>::first);
  return it == kTexts.end() ? std::string_view() : it->second;
}

// Answers such as 404 or 503 count as successful exchanges; an error means a failed hop, a bad
// Location or a refused redirect. On success the caller must close or destroy the body to end the
// limit's timer.
base::Result<Response> Client::Do(const Request& req) const {
  auto limit = std::make_shared<timeLimit>();
  limit->caller = req.ctx;
  // Without a timeout the caller's context is used as it is and there is nothing to release.
  limit->ctx = req.ctx;
  limit->limit = timeout;
  if (timeout.count() > 0) {
    std::tie(limit->ctx, limit->release) = base::WithTimeout(req.ctx, timeout);
  }
  auto fail = [&](const Request& at, const base::Error& err) {
    // Translate before releasing: the release ends the context as well, and the reason must be
    // read while it is still the true one.
    base::Error reported = limit->translate(at, err);
    if (limit->release) {
      std::exchange(limit->release, nullptr)();
    }
    return base::Fail(std::move(reported));
  };

  // Chosen once for the exchange, so replacing the default transport meanwhile does not split the
  // hops between two transports; the shared_ptr keeps this one alive.
  const std::shared_ptr<RoundTripper> rt = transport ? transport : DefaultTransport();
  std::vector<Request> via;
  Request current = req;
  current.ctx = limit->ctx;
  for (;;) {
    auto resp = rt->RoundTrip(current);
    // Added before the answer is examined, so via.back() is the request that got the redirect when
    // the rule is asked.
    via.push_back(current);
    if (!resp) {
      return fail(current, resp.error());
    }
    const std::string location = resp->header.Get("Location");
    if (!isRedirect(resp->statusCode) || location.empty()) {
      // The body takes a share of the limit, whose timer therefore keeps running after Do returns.
      resp->body = std::make_unique<limitedBody>(std::move(resp->body), limit, current);
      return resp;
    }
    // Closed before anything below can fail, so neither a bad Location nor a refusal leaves it
    // open.
    resp->body->Close();
    auto target = current.url.Resolve(location);
    if (!target) {
      return fail(current, base::Errorf("%s %s: failed to parse Location header %q: %w", current.method,
                                        current.url.Redacted(), location, target.error()));
    }
    Request next = redirectRequest(req, current, resp->statusCode, std::move(*target));
    const auto& check = checkRedirect ? checkRedirect : CheckRedirectFunc(defaultCheckRedirect);
    // The rule sees the next request in its final form, with method, headers and address already
    // adjusted, and before it is sent.
    if (auto ok = check(next, via); !ok) {
      return fail(next, base::Errorf("%s %s: %w", next.method, next.url.Redacted(), ok.error()));
    }
    current = std::move(next);
  }
}

}  // namespace zentora::http
