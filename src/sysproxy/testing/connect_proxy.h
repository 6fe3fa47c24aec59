// For tests: an HTTP proxy on 127.0.0.1 that tunnels every CONNECT, whatever
// host it names, to one local server (so that a client can be sent to a
// made-up host name that never leaves this machine), and remembers the
// targets it was asked for; and a self-signed certificate for such names.
// Thread-safe; the proxy stops and joins its threads when destroyed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/test_servers.h"

namespace zentora::sysproxy::testing {

// A self-signed certificate for these host names and for 127.0.0.1, valid
// for a day.
http::testing::Certificate MakeCertificate(const std::vector<std::string>& hostNames);

class ConnectProxy {
 public:
  // Every tunnel leads to 127.0.0.1:upstreamPort.
  explicit ConnectProxy(int upstreamPort);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string URL() const;
  int Port() const { return port_; }
  // The targets of the CONNECT requests received so far, as "host:port".
  std::vector<std::string> Targets() const;
  // Requests of any other kind received so far (answered 403).
  int Refused() const { return refused_.load(); }

 private:
  void run();
  void serve(int conn);

  int upstreamPort_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;  // touched by the accept thread only
  std::thread thread_;
};

}  // namespace zentora::sysproxy::testing
