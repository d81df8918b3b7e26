#pragma once

// Test helpers: TCP sockets on 127.0.0.1, for the small servers of the status tests. One
// definition per system, in loopback_*_test.cpp.

#include <cstddef>
#include <cstdint>

namespace launcher::testing {

/// A socket of the system's kind; `kNoSocket` when there is none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

/// A TCP socket bound to a free loopback port (returned in `port`); with `listen` the system
/// completes connections to it, which nobody serves until they are accepted.
Socket loopback_socket(int& port, bool listen);

/// A connection accepted from `listener` within `timeout_ms`, else `kNoSocket`.
Socket accept_within(Socket listener, int timeout_ms);

/// Makes receives on `connection` give up after `seconds`.
void set_receive_timeout(Socket connection, int seconds);

/// Receives up to `size` bytes; 0 at the end of the stream, negative on an error.
long receive_some(Socket connection, char* buffer, std::size_t size);

/// Sends up to `size` bytes; the count sent, negative on an error.
long send_some(Socket connection, const char* data, std::size_t size);

/// Closes `socket` (nothing for `kNoSocket`).
void close_socket(Socket socket);

}  // namespace launcher::testing
