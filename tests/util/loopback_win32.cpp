/*
 * Implements the loopback socket helpers on Winsock, keeping the SOCKET handle in the integer
 * `Socket`. `loopback_socket` starts Winsock before it makes a socket, and the later calls use
 * sockets it made. Sizes are clamped to int because recv and send take int lengths.
 */
#include <winsock2.h>
// after winsock2.h, which it needs
#include <ws2tcpip.h>

#include <climits>

#include "loopback.h"

namespace vantae::testing {
namespace {

// Winsock is started once for the test program and left running to its end.
void start_winsock() {
  // A function-local static runs the lambda once, even when several threads get here at once. A
  // failed start is not reported here; WSASocketW then fails, so `loopback_socket` returns
  // `kNoSocket`.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET native(Socket socket) { return static_cast<SOCKET>(socket); }

// A size of 3000000000 becomes 2147483647, so callers get a shorter count and move the rest in
// later calls.
int clamp(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

Socket loopback_socket(int& port, bool listen) {
  start_winsock();
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With `sin_port` at 0, bind takes any free port, which getsockname reads back.
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listen && ::listen(s, 16) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(s);
}

Socket accept_within(Socket listener, int timeout_ms) {
  if (!readable_within(listener, timeout_ms)) return kNoSocket;
  const SOCKET connection = ::accept(native(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return kNoSocket;
  // A child started meanwhile must not hold the connection open after this side closes it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(connection);
}

bool readable_within(Socket connection, int timeout_ms) {
  // POLLRDNORM also reports a connection waiting on a listener, so `accept_within` can use this
  // same wait.
  WSAPOLLFD ready{native(connection), POLLRDNORM, 0};
  return ::WSAPoll(&ready, 1, timeout_ms) > 0;
}

long receive_some(Socket connection, char* buffer, std::size_t size) {
  return ::recv(native(connection), buffer, clamp(size), 0);
}

long send_some(Socket connection, const char* data, std::size_t size) {
  return ::send(native(connection), data, clamp(size), 0);
}

void reset_on_close(Socket connection) {
  const linger reset{1, 0};
  ::setsockopt(native(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof reset);
}

void shut_down(Socket connection) { ::shutdown(native(connection), SD_BOTH); }

void close_socket(Socket socket) {
  if (socket != kNoSocket) ::closesocket(native(socket));
}

}  // namespace vantae::testing
