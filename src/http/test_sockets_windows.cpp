/*
 * Implements the same loopback calls over Winsock, carrying SOCKET handles as signed Socket values
 * and turning them back with native. ListenLoopback and ConnectLoopback start Winsock first; the
 * other calls work on sockets that came from those two or from Accept, so they need no start of
 * their own. Winsock takes lengths as int, so sends and receives are cut to 64 KiB pieces.
 */
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

#include "http/test_sockets.h"

namespace zentora::http::testing::net {
namespace {

// The static's initializer runs WSAStartup once, even if several threads get here together; later
// calls only check the stored result. Nothing calls WSACleanup, so Winsock stays up until the
// process ends.
void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    std::fprintf(stderr, "test server: WSAStartup\n");
    std::abort();
  }
}

SOCKET native(Socket s) {
  return static_cast<SOCKET>(s);
}

// Each write goes out at once, as from a real server or proxy: with Nagle's
// rule a relayed small write would wait for the peer's delayed acknowledgement.
Socket noDelay(SOCKET s) {
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<Socket>(s);
}

}  // namespace

Socket ListenLoopback(int* port) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Without this, Windows lets another socket bind the same port.
  BOOL exclusive = TRUE;
  // The exclusive option has to be set before bind to have effect. As the port is zero, bind
  // chooses one and getsockname fetches it.
  if (s == INVALID_SOCKET ||
      ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "test server: listening socket (%d)\n", WSAGetLastError());
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

Socket ConnectLoopback(int port) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return noDelay(s);
  }
  if (s != INVALID_SOCKET) {
    ::closesocket(s);
  }
  return kNoSocket;
}

Socket Accept(Socket listener) {
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : noDelay(s);
}

bool SendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    // If each send takes its whole piece, 150000 bytes go out as 65536, 65536 and 18928. A shorter
    // send just moves the start of the next piece.
    const int chunk = data.size() > 65536 ? 65536 : static_cast<int>(data.size());
    const int n = ::send(native(s), data.data(), chunk, 0);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::ptrdiff_t Receive(Socket s, char* buf, std::size_t size) {
  // A larger buffer is filled with at most 65536 bytes a call, so callers go by the returned
  // count.
  const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
  return ::recv(native(s), buf, chunk, 0);
}

int WaitReadable(const Socket* sockets, bool* readable, int n, int timeoutMs) {
  WSAPOLLFD fds[kMaxWaited];
  if (n > kMaxWaited) {
    std::abort();
  }
  for (int i = 0; i < n; ++i) {
    fds[i] = {native(sockets[i]), POLLRDNORM, 0};
  }
  const int ready = ::WSAPoll(fds, static_cast<ULONG>(n), timeoutMs);
  for (int i = 0; i < n; ++i) {
    // WSAPoll sets hang-up and error bits unasked, so a closed peer counts as readable; on failure
    // every flag is false.
    readable[i] = ready > 0 && fds[i].revents != 0;
  }
  return ready > 0 ? ready : 0;
}

void Close(Socket s) {
  if (s != kNoSocket) {
    ::closesocket(native(s));
  }
}

}  // namespace zentora::http::testing::net
