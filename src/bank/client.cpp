#include "bank/client.h"

#include "base/about.h"
#include "base/io.h"
#include "parser/xml.h"

namespace zentora::bank {

std::string UserAgent() {
  return std::string(base::kAgentName) + " (+" + std::string(base::kProjectPage) + ")";
}

namespace detail {

http::Client newHTTPClient(std::chrono::milliseconds timeLimit) {
  http::Client client;
  client.timeout = timeLimit;
  client.checkRedirect = checkRedirect;
  return client;
}

base::Status checkRedirect(const http::Request& next, std::span<const http::Request> via) {
  if (via.size() >= kMaxRequests) {
    return base::Fail(base::Error::Plain("too many redirects"));
  }
  if (next.url.Scheme() == "https") {  // kept in lower case by the URL parser
    return base::Ok();
  }
  return base::Fail(base::Errorf("refusing redirect to non-HTTPS URL %s", next.url.Redacted()));
}

base::Result<http::Response> doRequest(const base::Context& ctx, const http::Client& client,
                                       std::string_view address) {
  auto req = http::NewRequest(ctx, "GET", address);
  if (!req) {
    return base::Fail(base::Errorf("failed to create request: %w", req.error()));
  }
  req->header.Set("User-Agent", UserAgent());
  auto resp = client.Do(*req);
  if (!resp) {
    return base::Fail(base::Errorf("%w: %w", ErrHTTPRequest, resp.error()));
  }
  if (resp->statusCode == 200) {
    return resp;
  }
  resp->body->Close();
  const base::Kind& kind =
      resp->statusCode >= 400 && resp->statusCode <= 499 ? ErrHTTPStatus : ErrHTTPRequest;
  return base::Fail(base::Errorf("%w: %d %s", kind, resp->statusCode, resp->status));
}

base::Result<std::string> readBody(http::Body& body) {
  auto bytes = base::ReadAtMost(body, parser::kMaxXMLSize + 1);
  body.Close();
  return bytes;
}

}  // namespace detail
}  // namespace zentora::bank
