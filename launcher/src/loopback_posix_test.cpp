#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_test_support.h"

namespace launcher::testing {

Socket loopback_socket(int& port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // Zero-initialising leaves the port at 0, which asks the system for any free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // If any of bind, listen or getsockname fails, the descriptor is closed before kNoSocket is
  // returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listen && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  // getsockname has filled in the port that bind chose; it is converted from network byte order.
  port = ntohs(address.sin_port);
  return fd;
}

Socket accept_within(Socket listener, int timeout_ms) {
  pollfd ready{static_cast<int>(listener), POLLIN, 0};
  // poll gives 0 on timeout and a negative value on error; both come back as kNoSocket.
  if (::poll(&ready, 1, timeout_ms) <= 0) return kNoSocket;
  const int connection = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return connection < 0 ? kNoSocket : connection;
}

void set_receive_timeout(Socket connection, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(static_cast<int>(connection), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

long receive_some(Socket connection, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(connection), buffer, size, 0));
}

long send_some(Socket connection, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
  return static_cast<long>(::send(static_cast<int>(connection), data, size, MSG_NOSIGNAL));
}

void close_socket(Socket socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

}  // namespace launcher::testing
