#include "http/test_servers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "http/test_sockets.h"

// ThreadSanitizer: cpp-httplib is a prebuilt, uninstrumented library. Its
// worker threads share function-local statics (regular expressions) whose
// thread-safe initialisation the sanitizer cannot see on the fast path, so it
// reports the first use of one by a second worker as a race between two
// httplib threads. Reports with a frame in that library are silenced; that
// covers only accesses made on a test server's threads (the program's own
// code never runs there), and the handlers of the tests keep to atomics,
// locks, events and data set before the server starts. (No effect in other
// builds.)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the sanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}

namespace zentora::http::testing {
namespace {

using net::Socket;

// Reads from `conn` until the end of a request's header, the peer's close or
// `stop`; *request gets all that was read, bytes after the header included.
// True when the whole header came.
bool readHeader(Socket conn, const std::atomic<bool>& stop, std::string* request) {
  char buf[4096];
  while (!stop && request->find("\r\n\r\n") == std::string::npos) {
    bool readable = false;
    if (net::WaitReadable(&conn, &readable, 1, 20) == 0) {
      continue;
    }
    const std::ptrdiff_t n = net::Receive(conn, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    request->append(buf, static_cast<std::size_t>(n));
  }
  return request->find("\r\n\r\n") != std::string::npos;
}

// The length of the first whole request in `buf` (header and Content-Length
// body), or 0 while it is not all there.
std::size_t wholeRequest(const std::string& buf) {
  const auto headerEnd = buf.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    return 0;
  }
  std::size_t bodyLength = 0;
  std::string header = buf.substr(0, headerEnd + 2);
  for (char& c : header) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (const auto at = header.find("\r\ncontent-length:"); at != std::string::npos) {
    bodyLength = std::strtoul(header.c_str() + at + 17, nullptr, 10);
  }
  const std::size_t total = headerEnd + 4 + bodyLength;
  return buf.size() >= total ? total : 0;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test server: %s\n", what);
  std::abort();
}

}  // namespace

LocalServer::LocalServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

LocalServer::~LocalServer() {
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void LocalServer::Start() {
  // Small writes (a header, then a body) go out at once, as from a real
  // server, rather than waiting on the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // cpp-httplib's stop waits out the keep-alive time of an idle connection,
  // which a client that keeps connections (the process-wide transport does)
  // would otherwise leave behind in every test. Allowed, keep-alive is as a
  // real server's: many requests per connection.
  server_->set_keep_alive_max_count(keepAlive_ ? 1000 : 1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    die("bind");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that is not running yet.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string LocalServer::URL(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

RawServer::RawServer(Script script, Mode mode) : script_(std::move(script)), mode_(mode) {
  fd_ = net::ListenLoopback(&port_);
  thread_ = std::thread([this] {
    if (mode_ == Mode::KeepOpen && script_) {
      runKeepingOpen();
    } else {
      run();
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  net::Close(fd_);
}

std::string RawServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::run() {
  std::vector<Socket> held;  // connections a silent server keeps open unanswered
  while (!stop_) {
    bool readable = false;
    if (net::WaitReadable(&fd_, &readable, 1, 20) == 0) {
      continue;
    }
    const Socket conn = net::Accept(fd_);
    if (conn == net::kNoSocket) {
      continue;
    }
    ++connections_;
    if (!script_) {
      held.push_back(conn);
      continue;
    }
    std::string request;
    readHeader(conn, stop_, &request);  // a cut-off header is the script's to answer
    net::SendAll(conn, script_(request));
    net::Close(conn);
  }
  for (Socket c : held) {
    net::Close(c);
  }
}

void RawServer::runKeepingOpen() {
  struct open {
    Socket conn;
    std::string received;
  };
  std::vector<open> conns;
  std::vector<Socket> waitOn;
  while (!stop_) {
    waitOn.assign(1, fd_);
    for (const open& c : conns) {
      waitOn.push_back(c.conn);
    }
    bool readable[net::kMaxWaited] = {};
    if (waitOn.size() > static_cast<std::size_t>(net::kMaxWaited)) {
      die("too many connections");
    }
    if (net::WaitReadable(waitOn.data(), readable, static_cast<int>(waitOn.size()), 20) == 0) {
      continue;
    }
    // Served before the new connection is added, so the indexes still match.
    for (std::size_t i = 0; i < conns.size(); ++i) {
      if (!readable[i + 1]) {
        continue;
      }
      open& c = conns[i];
      char buf[4096];
      const std::ptrdiff_t n = net::Receive(c.conn, buf, sizeof buf);
      bool keep = n > 0;
      if (keep) {
        c.received.append(buf, static_cast<std::size_t>(n));
      }
      while (keep) {
        const std::size_t length = wholeRequest(c.received);
        if (length == 0) {
          break;
        }
        const std::string answer = script_(c.received.substr(0, length));
        c.received.erase(0, length);
        keep = !answer.empty() && net::SendAll(c.conn, answer);
      }
      if (!keep) {
        net::Close(c.conn);
        c.conn = net::kNoSocket;
      }
    }
    std::erase_if(conns, [](const open& c) { return c.conn == net::kNoSocket; });
    if (readable[0]) {
      if (const Socket conn = net::Accept(fd_); conn != net::kNoSocket) {
        ++connections_;
        conns.push_back(open{conn, {}});
      }
    }
  }
  for (const open& c : conns) {
    net::Close(c.conn);
  }
}

TunnelProxy::TunnelProxy() : TunnelProxy(0) {}

TunnelProxy::TunnelProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  fd_ = net::ListenLoopback(&port_);
  thread_ = std::thread([this] { run(); });
}

TunnelProxy::~TunnelProxy() {
  stop_ = true;
  thread_.join();
  for (auto& w : workers_) {
    w.join();
  }
  net::Close(fd_);
}

std::string TunnelProxy::URL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TunnelProxy::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void TunnelProxy::run() {
  while (!stop_) {
    bool readable = false;
    if (net::WaitReadable(&fd_, &readable, 1, 20) == 0) {
      continue;
    }
    const Socket conn = net::Accept(fd_);
    if (conn != net::kNoSocket) {
      workers_.emplace_back([this, conn] { serve(conn); });
    }
  }
}

void TunnelProxy::serve(Socket conn) {
  std::string request;
  if (!readHeader(conn, stop_, &request)) {
    net::Close(conn);
    return;
  }
  // "CONNECT bank.example:443 HTTP/1.1"
  const std::string line = request.substr(0, request.find("\r\n"));
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  const std::string target = sp2 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto colon = target.rfind(':');
  int port = upstreamPort_;
  if (port == 0 && (target.starts_with("127.0.0.1:") || target.starts_with("localhost:"))) {
    // Only loopback targets are reached.
    port = std::atoi(target.c_str() + colon + 1);
  }
  if (!line.starts_with("CONNECT ") || colon == std::string::npos || port <= 0) {
    ++refused_;
    net::SendAll(conn, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    net::Close(conn);
    return;
  }
  {
    std::lock_guard lock(mu_);
    targets_.push_back(target);
  }
  const Socket up = net::ConnectLoopback(port);
  if (up == net::kNoSocket) {
    net::SendAll(conn, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    net::Close(conn);
    return;
  }
  net::SendAll(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
  char buf[16384];
  // Bytes that came after the CONNECT header belong to the tunnel already.
  const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
  bool open = net::SendAll(up, std::string_view(request).substr(headerEnd));
  while (open && !stop_) {
    const Socket ends[2] = {conn, up};
    bool readable[2] = {false, false};
    if (net::WaitReadable(ends, readable, 2, 20) == 0) {
      continue;
    }
    for (int i = 0; i < 2 && open; ++i) {
      if (!readable[i]) {
        continue;
      }
      const std::ptrdiff_t n = net::Receive(ends[i], buf, sizeof buf);
      open = n > 0 && net::SendAll(ends[1 - i], std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  net::Close(up);
  net::Close(conn);
}

}  // namespace zentora::http::testing
