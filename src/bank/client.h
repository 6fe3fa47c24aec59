// The HTTP side of the rate download: the client it uses (time limit and
// redirect rule over the process-wide default transport), one exchange with
// the bank, and reading a response body within the document's size cap.
// Stateless functions; a client may be shared by any number of threads.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"

namespace zentora::bank {

// The exchange failed, or the server answered with a status that may heal.
inline constexpr base::Kind ErrHTTPRequest{"HTTP request failed"};
// The server answered with a 4xx status: asking again will not help.
inline constexpr base::Kind ErrHTTPStatus{"invalid HTTP status code"};

// "Zentorix (+<project page>)".
std::string UserAgent();

namespace detail {

// Requests one exchange may send: the first and at most 9 redirects.
inline constexpr std::size_t kMaxRequests = 10;

// The download's client: no transport of its own (the default one at each
// request), `timeLimit` for the whole exchange, body included, and
// checkRedirect as its redirect rule.
http::Client newHTTPClient(std::chrono::milliseconds timeLimit);

// Follows a redirect only within https and only while fewer than
// kMaxRequests requests have been sent; a refused address is shown with its
// password masked.
base::Status checkRedirect(const http::Request& next, std::span<const http::Request> via);

// One GET of `address` bound to `ctx`. Returns the response to a 200 with
// its body unread; every other answer is an error (the body closed unread):
// ErrHTTPStatus for 4xx, ErrHTTPRequest for the rest and for a failed exchange.
base::Result<http::Response> doRequest(const base::Context& ctx, const http::Client& client,
                                       std::string_view address);

// Reads the body to its end but never more than the document's size limit
// plus one byte, and closes it whatever happens.
base::Result<std::string> readBody(http::Body& body);

}  // namespace detail
}  // namespace zentora::bank
