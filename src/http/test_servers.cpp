#include "http/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// ThreadSanitizer: cpp-httplib is a prebuilt, uninstrumented library. Its
// worker threads share function-local statics (regular expressions) whose
// thread-safe initialisation the sanitizer cannot see on the fast path, so it
// reports the first use of one by a second worker as a race between two
// httplib threads. Reports with a frame in that library are silenced; that
// covers only accesses made on a test server's threads (the program's own
// code never runs there), and the handlers of the tests keep to atomics,
// locks, events and data set before the server starts. (No effect in other
// builds.)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}

namespace zentora::http::testing {
namespace {

int listenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "test server: listening socket\n");
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A connected socket, or -1.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return -1;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads from `conn` until the end of a request's header, the peer's close or
// `stop`; *request gets all that was read, bytes after the header included.
// True when the whole header came.
bool readHeader(int conn, const std::atomic<bool>& stop, std::string* request) {
  char buf[4096];
  while (!stop && request->find("\r\n\r\n") == std::string::npos) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 20) <= 0) {
      continue;
    }
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    request->append(buf, static_cast<std::size_t>(n));
  }
  return request->find("\r\n\r\n") != std::string::npos;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test server: %s\n", what);
  std::abort();
}

template <typename T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using BIOPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
    die("certificate extension");
  }
  X509_EXTENSION_free(ext);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(len)};
}

}  // namespace

Certificate MakeSelfSignedCertificate(const std::vector<std::string>& hostNames) {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    die("key or certificate allocation");
  }
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    die("serial number");
  }
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (sn == nullptr) {
    die("serial number");
  }
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  std::string altNames = "IP:127.0.0.1,DNS:localhost";
  for (const auto& host : hostNames) {
    altNames += ",DNS:" + host;
  }
  addExtension(cert.get(), NID_subject_alt_name, altNames.c_str());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    die("signing");
  }
  BIOPtr certBio(BIO_new(BIO_s_mem()));
  BIOPtr keyBio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    die("PEM output");
  }
  return {bioText(certBio.get()), bioText(keyBio.get())};
}

LocalServer::LocalServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

LocalServer::LocalServer(const Certificate& cert) : scheme_("https") {
  BIOPtr certBio(BIO_new_mem_buf(cert.certPEM.data(), static_cast<int>(cert.certPEM.size())));
  BIOPtr keyBio(BIO_new_mem_buf(cert.keyPEM.data(), static_cast<int>(cert.keyPEM.size())));
  X509Ptr x(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!x || !key) {
    die("reading the certificate");
  }
  // The server's TLS context takes its own references.
  auto ssl = std::make_unique<httplib::SSLServer>(x.get(), key.get());
  if (!ssl->is_valid()) {
    die("TLS server set-up");
  }
  server_ = std::move(ssl);
}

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

RawServer::RawServer(Script script) : script_(std::move(script)) {
  fd_ = listenLoopback(&port_);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string RawServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::run() {
  std::vector<int> held;  // connections a silent server keeps open unanswered
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      continue;
    }
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      continue;
    }
    ++connections_;
    if (!script_) {
      held.push_back(conn);
      continue;
    }
    std::string request;
    readHeader(conn, stop_, &request);  // a cut-off header is the script's to answer
    sendAll(conn, script_(request));
    ::close(conn);
  }
  for (int c : held) {
    ::close(c);
  }
}

TunnelProxy::TunnelProxy() : TunnelProxy(0) {}

TunnelProxy::TunnelProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  fd_ = listenLoopback(&port_);
  thread_ = std::thread([this] { run(); });
}

TunnelProxy::~TunnelProxy() {
  stop_ = true;
  thread_.join();
  for (auto& w : workers_) {
    w.join();
  }
  ::close(fd_);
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
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      continue;
    }
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      workers_.emplace_back([this, conn] { serve(conn); });
    }
  }
}

void TunnelProxy::serve(int conn) {
  std::string request;
  if (!readHeader(conn, stop_, &request)) {
    ::close(conn);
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
    sendAll(conn, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(conn);
    return;
  }
  {
    std::lock_guard lock(mu_);
    targets_.push_back(target);
  }
  const int up = connectLoopback(port);
  if (up < 0) {
    sendAll(conn, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(conn);
    return;
  }
  sendAll(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
  char buf[16384];
  // Bytes that came after the CONNECT header belong to the tunnel already.
  const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
  bool open = sendAll(up, std::string_view(request).substr(headerEnd));
  while (open && !stop_) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {up, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) {
      continue;
    }
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      open = n > 0 && sendAll(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  ::close(up);
  ::close(conn);
}

}  // namespace zentora::http::testing
