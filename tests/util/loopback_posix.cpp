/*
 * Implements the loopback socket helpers with POSIX calls, the `Socket` value holding the file
 * descriptor itself. Sockets are created close-on-exec, so a child process cannot keep a
 * connection open. Waiting for a connection to accept and waiting for bytes both go through poll
 * with one timeout.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback.h"

namespace vantae::testing {
namespace {

int fd_of(Socket socket) { return static_cast<int>(socket); }

}  // namespace

Socket loopback_socket(int& port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `address{}` leaves `sin_port` at 0, so bind picks a free port, and getsockname then reads the
  // chosen port back into `address`.
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listen && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return fd;
}

Socket accept_within(Socket listener, int timeout_ms) {
  if (!readable_within(listener, timeout_ms)) return kNoSocket;
  const int connection = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return connection < 0 ? kNoSocket : connection;
}

bool readable_within(Socket connection, int timeout_ms) {
  pollfd ready{fd_of(connection), POLLIN, 0};
  // poll gives 0 on a timeout and -1 on an error, so both count as not readable.
  return ::poll(&ready, 1, timeout_ms) > 0;
}

long receive_some(Socket connection, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(fd_of(connection), buffer, size, 0));
}

long send_some(Socket connection, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
  return static_cast<long>(::send(fd_of(connection), data, size, MSG_NOSIGNAL));
}

void reset_on_close(Socket connection) {
  // Lingering on with 0 seconds makes close drop unsent data and send RST.
  const linger reset{1, 0};
  ::setsockopt(fd_of(connection), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void shut_down(Socket connection) { ::shutdown(fd_of(connection), SHUT_RDWR); }

void close_socket(Socket socket) {
  if (socket != kNoSocket) ::close(fd_of(socket));
}

}  // namespace vantae::testing
