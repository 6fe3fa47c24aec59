// The transport over libcurl, and the process-wide default transport that
// every Client without a transport of its own sends through.
//
// One exchange is one libcurl transfer driven by the thread that asks for it:
// RoundTrip runs it until the response header has arrived, and each Read of
// the body runs it until some bytes are there, so a body is never downloaded
// further than it is read (at most a small buffer ahead); closing the body
// ends the transfer. Connections are kept for later requests: a transport
// keeps a few idle libcurl handles with their connections, an exchange takes
// one (each used by one thread at a time) and gives it back when it has ended
// cleanly; a request that must not be sent twice (any method but GET, HEAD,
// OPTIONS, TRACE, PUT and DELETE) always opens a connection of its own, since
// libcurl repeats a request whose reused connection closes before an answer.
// Ending the request's context aborts the transfer at once.
// The proxy is chosen per request by the proxy function and always handed to
// libcurl explicitly, so libcurl's own reading of the environment never
// decides. TLS is verified as libcurl does by default, against certificates
// that a transport reads once and shares between its connections.
// A Transport is safe for concurrent use; so are the default-transport calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/http.h"
#include "http/url.h"

namespace zentora::http {

// Chooses the proxy for one request (each hop of a redirect is a request of
// its own): a proxy URL such as http://proxy:3128, std::nullopt for a direct
// connection, or an error, which fails the request. An https target is reached
// through an http proxy by a CONNECT tunnel. `ctx` is the request's: a choice
// that waits (on the desktop's settings, say) gives up when it ends.
using ProxyFunc =
    std::function<base::Result<std::optional<URL>>(const base::Context& ctx, const URL& target)>;

// The conventional proxy environment rules: HTTPS_PROXY or https_proxy for
// https targets and HTTP_PROXY or http_proxy for http targets (upper case
// first); NO_PROXY or no_proxy hosts, localhost and loopback addresses go
// direct; a value without a scheme is an http proxy.
base::Result<std::optional<URL>> ProxyFromEnvironment(const URL& target);

class Transport final : public RoundTripper {
 public:
  struct Options {
    // Certificates to trust instead of the system's, as PEM text. For tests
    // that run their own TLS servers; empty in the program. Without it the
    // file SSL_CERT_FILE names, else libcurl's bundle, and libcurl's folder.
    std::string caPEM;
  };

  // Starts with ProxyFromEnvironment as its proxy function.
  Transport();
  explicit Transport(Options options);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Replaces the proxy function; null means a direct connection always.
  // Requests already under way keep the function they started with.
  void SetProxy(ProxyFunc proxy);

  base::Result<Response> RoundTrip(const Request& req) override;

  // Does ahead what the first request to `target` waits for: asks the proxy
  // function (which may keep its answer) and, for a TLS exchange, reads the
  // trusted certificates. For a start-up task while nothing is sent yet; a
  // failure here only means the first request meets the same failure. Gives
  // up when `ctx` ends.
  base::Status Prepare(const base::Context& ctx, const URL& target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The transport object that is the default at start.
std::shared_ptr<Transport> StandardTransport();

// The process-wide default transport: StandardTransport() unless replaced.
std::shared_ptr<RoundTripper> DefaultTransport();

// Replaces the default transport (null restores the standard one) and returns
// the one it replaced, so that a test can put it back.
std::shared_ptr<RoundTripper> SetDefaultTransport(std::shared_ptr<RoundTripper> transport);

// Whether the default transport is still the standard one.
bool DefaultTransportIsStandard();

namespace detail {

// The proxy's address as libcurl is handed it: with its port written out, the
// scheme's default (DefaultPort) when the address names none, since libcurl
// would dial 1080 for an http proxy without a port.
std::string proxyAddress(const URL& proxy);

// The PEM text of the certificate file SSL_CERT_FILE names (UTF-8 on every
// system), at most kMaxCertificateFileBytes of it; a longer file is refused
// rather than cut in the middle of a certificate.
inline constexpr std::size_t kMaxCertificateFileBytes = 16 << 20;
base::Result<std::string> readCertificateFile(std::string_view name);

}  // namespace detail

// The name under which the default transport is known in log lines.
inline constexpr std::string_view kDefaultTransportName = "http::DefaultTransport";

}  // namespace zentora::http
