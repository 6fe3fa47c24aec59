// The few socket calls the local test servers make, one implementation per
// system (POSIX sockets, Winsock). Loopback only; every failure to listen
// aborts the test program, since no test can run without its server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentora::http::testing::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening socket on a free port of 127.0.0.1; *port gets the port.
Socket ListenLoopback(int* port);
// A socket connected to 127.0.0.1:port, or kNoSocket.
Socket ConnectLoopback(int port);
// A waiting connection of `listener`, or kNoSocket.
Socket Accept(Socket listener);
bool SendAll(Socket s, std::string_view data);
// Bytes read (0 at the peer's end, negative on failure).
std::ptrdiff_t Receive(Socket s, char* buf, std::size_t size);
// Waits up to `timeoutMs` for any of the `n` sockets to be readable (or closed
// by the peer); readable[i] tells which. The number of them, 0 on time-out.
int WaitReadable(const Socket* sockets, bool* readable, int n, int timeoutMs);
// The most sockets one WaitReadable takes.
inline constexpr int kMaxWaited = 32;
void Close(Socket s);

}  // namespace zentora::http::testing::net
