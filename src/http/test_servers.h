// Local servers for tests and benchmarks of code that talks HTTP: a real
// HTTP or HTTPS server on 127.0.0.1 (cpp-httplib) whose handlers the test
// writes, a raw TCP server that answers with bytes the test scripts (or never
// answers), a tunnelling proxy, and a freshly made self-signed certificate for
// the HTTPS server that only the test's own client trusts. Nothing here reaches beyond the
// loopback interface. Servers run on threads of their own and are stopped and
// joined when destroyed; register handlers before Start, and declare what
// the handlers use before the server, so that it outlives the server's threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentora::http::testing {

struct Certificate {
  std::string certPEM;
  std::string keyPEM;
};

// A self-signed certificate for 127.0.0.1, localhost and these further host
// names, valid for a day, with a new key each time.
Certificate MakeSelfSignedCertificate(const std::vector<std::string>& hostNames = {});

class LocalServer {
 public:
  // Plain HTTP.
  LocalServer();
  // HTTPS with this certificate.
  explicit LocalServer(const Certificate& cert);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& Server() { return *server_; }
  // Lets clients keep a connection open for further requests; without it each
  // answer closes its connection. Such a server, when it ends, waits up to 5
  // seconds for the client of a kept connection to close it: end the client's
  // transport first. Before Start.
  void AllowKeepAlive() { keepAlive_ = true; }
  // Binds a free port on 127.0.0.1 and starts answering.
  void Start();
  // "http://127.0.0.1:<port><path>" (https for an HTTPS server).
  std::string URL(std::string_view path) const;
  int Port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  bool keepAlive_ = false;
  int port_ = 0;
  std::thread thread_;
};

// A TCP server on 127.0.0.1 that reads each request's header and writes what
// the script returns for it, then closes the connection. Without a script it
// accepts connections and never answers. Made to keep connections open, it
// answers every request that comes on a connection (the script then gets the
// request's header and its Content-Length body) until the peer closes it or
// the script returns nothing, which closes it unanswered; it serves many
// connections at once.
class RawServer {
 public:
  using Script = std::function<std::string(const std::string& request)>;
  enum class Mode { CloseAfterAnswer, KeepOpen };
  explicit RawServer(Script script = nullptr, Mode mode = Mode::CloseAfterAnswer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string URL(std::string_view path) const;
  // The connections accepted so far.
  int Connections() const { return connections_.load(); }

 private:
  void run();
  void runKeepingOpen();

  Script script_;
  Mode mode_;
  std::intptr_t fd_ = -1;  // the listening socket
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// An HTTP proxy on 127.0.0.1 that only tunnels, and remembers the targets of
// the CONNECT requests it was asked for. Made without an upstream port it
// tunnels a CONNECT to a loopback address ("127.0.0.1:<port>",
// "localhost:<port>") to that address; made with one, it tunnels every
// CONNECT, whatever host it names, to 127.0.0.1:<upstreamPort>, so that a
// client can be sent to a made-up host name that never leaves this machine.
// Anything else is answered 403.
class TunnelProxy {
 public:
  TunnelProxy();
  explicit TunnelProxy(int upstreamPort);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string URL() const;
  int Port() const { return port_; }
  // The targets of the CONNECT requests tunnelled so far, as "host:port".
  std::vector<std::string> Targets() const;
  // The requests answered 403 so far.
  int Refused() const { return refused_.load(); }

 private:
  void run();
  void serve(std::intptr_t conn);

  int upstreamPort_ = 0;   // 0: each CONNECT's own loopback port
  std::intptr_t fd_ = -1;  // the listening socket
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;  // touched by the accept thread only
  std::thread thread_;
};

}  // namespace zentora::http::testing
