#include "sysproxy/testing/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

namespace zentora::sysproxy::testing {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "connect proxy: %s\n", what);
  std::abort();
}

// A send may take only part of the data, so the rest is tried again. MSG_NOSIGNAL turns a closed
// peer into an error instead of a SIGPIPE that would kill the process. Empty data succeeds without
// a send.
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

// The caller owns the returned descriptor; -1 means no connection, with nothing left open.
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

struct certDeleter {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
};

std::string pemOf(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out while the BIO still lives.
  const long len = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(len)};
}

}  // namespace

http::testing::Certificate MakeCertificate(const std::vector<std::string>& hostNames) {
  std::unique_ptr<EVP_PKEY, certDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, certDeleter> cert(X509_new());
  if (!key || !cert) {
    die("key or certificate allocation");
  }
  // A serial from the clock is unique enough for certificates that live one test.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = hostNames.empty() ? "127.0.0.1" : hostNames.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  // Copies the name, so it must follow the CN entry. Issuer and subject being equal makes the
  // certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  std::string altNames = "IP:127.0.0.1";
  for (const auto& host : hostNames) {
    altNames += ",DNS:" + host;
  }
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair<int, std::string>{NID_subject_alt_name, altNames}}) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert.get(), ext, -1) != 1) {
      die("certificate extension");
    }
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // Comes after all fields and extensions, since the signature covers them.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    die("signing");
  }
  std::unique_ptr<BIO, certDeleter> certBio(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, certDeleter> keyBio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    die("PEM output");
  }
  return {pemOf(certBio.get()), pemOf(keyBio.get())};
}

ConnectProxy::ConnectProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("listening socket");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  // The accepting thread goes first: once it has ended, no worker can be added while the loop
  // below walks workers_.
  thread_.join();
  for (auto& w : workers_) {
    w.join();
  }
  ::close(fd_);
}

std::string ConnectProxy::URL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      continue;
    }
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      // Only this thread touches workers_ until the destructor has joined it, so no lock is
      // needed.
      workers_.emplace_back([this, conn] { serve(conn); });
    }
  }
}

// Owns conn and closes it on each way out.
void ConnectProxy::serve(int conn) {
  std::string request;
  char buf[16384];
  while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 20) <= 0) {
      continue;
    }
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(conn);
      return;
    }
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "CONNECT bank.example:443 HTTP/1.1"
  const std::string line = request.substr(0, request.find("\r\n"));
  // In the example above sp1 is 7 and sp2 is 24, so the target is the 16 characters from position
  // 8.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.find(' ', sp1 + 1);
  if (!line.starts_with("CONNECT ") || sp2 == std::string::npos) {
    ++refused_;
    sendAll(conn, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(conn);
    return;
  }
  {
    // Noted before connecting, so a target answered with 502 is listed too.
    std::lock_guard lock(mu_);
    targets_.push_back(line.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  const int up = connectLoopback(upstreamPort_);
  if (up < 0) {
    sendAll(conn, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(conn);
    return;
  }
  sendAll(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes that came after the CONNECT header belong to the tunnel already.
  const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
  bool open = sendAll(up, std::string_view(request).substr(headerEnd));
  while (open && !stop_) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {up, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) {
      continue;
    }
    for (int i = 0; i < 2 && open; ++i) {
      // Hang-ups and errors also set revents; recv then reports them and ends the tunnel.
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // 1 - i is the opposite end. When either side finishes or fails, both are closed; there is
      // no half-open state.
      open = n > 0 && sendAll(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  ::close(up);
  ::close(conn);
}

}  // namespace zentora::sysproxy::testing
