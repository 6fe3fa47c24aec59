// The HTTP client: requests bound to a cancellation context, a response whose
// body is read as a stream and closed, and a Client that sends a request
// through a transport, follows redirects hop by hop under a redirect rule and
// bounds the whole exchange, body included, by a time limit.
// Request and Response are values owned by one thread at a time; a Client is
// immutable after set-up and may be used by any number of threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "http/url.h"

namespace zentora::http {

// The Client's time limit ran out (the caller's own context had not ended).
inline constexpr base::Kind ErrTimeLimit{"client time limit exceeded"};
// Read on a body after Close.
inline constexpr base::Kind ErrBodyClosed{"read on closed response body"};

// Header fields in the order given; names compare without regard to case.
class Header {
 public:
  // The first value of the field, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field by this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "GET";
  URL url;
  Header header;
  std::string body;  // sent when not empty
  // Ending it aborts the exchange, including a body still being read.
  base::Context ctx;
};

// A request for a method and an absolute address, bound to `ctx`. Fails on an
// address that does not parse or a method that is not an HTTP token.
base::Result<Request> NewRequest(const base::Context& ctx, std::string_view method, std::string_view url,
                                 std::string body = {});

// A response body: read it in part or whole, then close it. Close aborts a
// transfer still under way; it is idempotent, and destruction closes too.
class Body : public base::Reader {
 public:
  virtual void Close() = 0;
};

struct Response {
  int statusCode = 0;
  std::string status;  // the code and the reason phrase: "503 Service Unavailable"
  std::string proto;   // "HTTP/1.1", "HTTP/2"
  Header header;
  std::unique_ptr<Body> body;  // never null in a returned response
  Request request;             // the request this answers: the last hop of a redirect chain
};

// The reason phrase registered for a status code, or empty if there is none.
std::string_view StatusText(int code);

// One exchange: sends the request and returns once the response's header has
// arrived, the body still open. Redirects are not followed here.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual base::Result<Response> RoundTrip(const Request& req) = 0;
};

// Decides whether to follow a redirect: `next` is the request about to be
// sent, `via` the requests already sent in this exchange, oldest first.
// An error stops the exchange with that error.
using CheckRedirectFunc = std::function<base::Status(const Request& next, std::span<const Request> via)>;

struct Client {
  // Null: the process-wide default transport, looked up for each exchange.
  std::shared_ptr<RoundTripper> transport;
  // Null: stop after 10 redirects.
  CheckRedirectFunc checkRedirect;
  // Bounds the whole exchange: connection, every redirect, and reading the
  // body. Zero: no limit besides the request's context.
  std::chrono::milliseconds timeout{0};

  // Sends the request, following 301, 302, 303, 307 and 308 answers that carry
  // a Location. Any other answer, a 3xx without Location included, is returned
  // as it is. The returned body must be read within the time limit.
  base::Result<Response> Do(const Request& req) const;
};

}  // namespace zentora::http
