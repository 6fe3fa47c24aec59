/*
 * Implements the loopback socket calls over POSIX sockets, passing file descriptors around as
 * Socket values. A listener yields connections through Accept, ConnectLoopback makes the other
 * kind, and both leave with Nagle's rule off. No state is kept between calls, so the caller owns
 * every socket it gets and has to Close it. Failing to listen or waiting on too many sockets
 * aborts; other failures come back as return values.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "http/test_sockets.h"

namespace zentora::http::testing::net {
namespace {

// Each write goes out at once, as from a real server or proxy: with Nagle's
// rule a relayed small write would wait for the peer's delayed acknowledgement.
int noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

Socket ListenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so bind picks a free one and getsockname, run last, reads it
  // back.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "test server: listening socket\n");
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

Socket ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return noDelay(fd);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return kNoSocket;
}

Socket Accept(Socket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : noDelay(fd);
}

bool SendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    // send may take only part: if 4 of 10 bytes go, the loop sends the other 6. MSG_NOSIGNAL makes
    // a closed peer an error return instead of a SIGPIPE, which would by default end the test
    // program.
    const ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::ptrdiff_t Receive(Socket s, char* buf, std::size_t size) {
  return ::recv(static_cast<int>(s), buf, size, 0);
}

int WaitReadable(const Socket* sockets, bool* readable, int n, int timeoutMs) {
  pollfd fds[kMaxWaited];
  if (n > kMaxWaited) {
    std::abort();
  }
  for (int i = 0; i < n; ++i) {
    fds[i] = {static_cast<int>(sockets[i]), POLLIN, 0};
  }
  const int ready = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
  for (int i = 0; i < n; ++i) {
    // poll reports hang-ups and errors unasked, so any nonzero revents counts. A failed poll looks
    // like a time-out.
    readable[i] = ready > 0 && fds[i].revents != 0;
  }
  return ready > 0 ? ready : 0;
}

void Close(Socket s) {
  if (s != kNoSocket) {
    ::close(static_cast<int>(s));
  }
}

}  // namespace zentora::http::testing::net
