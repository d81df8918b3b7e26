#pragma once

// TCP sockets on 127.0.0.1 for the tests' own servers and for listeners that never answer. One
// definition per system: loopback_posix.cpp, loopback_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantae::testing {

/// A socket of the system's kind; `kNoSocket` when there is none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

/// A TCP socket bound to a free loopback port (returned in `port`); with `listen` the system
/// completes connections to it, which nobody serves until they are accepted.
Socket loopback_socket(int& port, bool listen);

/// A connection accepted from `listener` within `timeout_ms`, else `kNoSocket`.
Socket accept_within(Socket listener, int timeout_ms);

/// Whether `connection` has something to receive (bytes, the end of the stream or an error)
/// within `timeout_ms`.
bool readable_within(Socket connection, int timeout_ms);

/// Receives up to `size` bytes; 0 at the end of the stream, negative on an error.
long receive_some(Socket connection, char* buffer, std::size_t size);

/// Sends up to `size` bytes; the count sent, negative on an error (a peer gone raises no signal).
long send_some(Socket connection, const char* data, std::size_t size);

/// Makes closing `connection` reset it (RST) instead of ending it in order.
void reset_on_close(Socket connection);

/// Ends both directions of `connection` now, which wakes a receive or send waiting on it in
/// another thread; the socket stays open until closed.
void shut_down(Socket connection);

/// Closes `socket` (nothing for `kNoSocket`).
void close_socket(Socket socket);

/// A port on 127.0.0.1 that was free a moment ago: nothing listens there. 0 when none was found.
inline int free_loopback_port() {
  int port = 0;
  close_socket(loopback_socket(port, /*listen=*/false));
  return port;
}

/// A loopback port whose connections the system completes into the listen backlog and nobody
/// ever reads: a server that accepts and never answers. Closed when dropped.
class SilentListener {
 public:
  SilentListener() : socket_(loopback_socket(port_, /*listen=*/true)) {}
  ~SilentListener() { close_socket(socket_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  /// Whether the port is listening (false when no socket could be made).
  [[nodiscard]] bool listening() const { return socket_ != kNoSocket; }
  /// "http://127.0.0.1:{port}".
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  Socket socket_;
};

}  // namespace vantae::testing
