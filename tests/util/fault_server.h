#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace vantae::testing {

/// What the fault server does with a connection once it has answered a request on it.
enum class AfterAnswer {
  kKeep,                ///< keeps it for the next request (HTTP/1.1's persistent connection)
  kClose,               ///< closes it at once, although the answer did not say so
  kCloseOnNextRequest,  ///< closes it without an answer once the next request has arrived
  kResetOnNextRequest,  ///< resets it without an answer once the next request has arrived
};

/// How the fault server answers one path.
struct FaultRoute {
  /// The body served (a blob, a manifest, or wrong or extra bytes when that is the fault).
  std::string body{};
  /// Answer a Range request with 206 and the rest of the body; false: ignore Range, send 200.
  bool honour_range = true;
  /// Answer 206 with the whole body even when the request has no Range.
  bool partial_without_range = false;
  /// When set: answer this status with `body` (usually empty) and nothing else but `location`.
  int status = 0;
  /// Redirects (302 with a Location) before the body is served.
  int redirects = 0;
  /// Announce the whole length but close the connection after this many body bytes.
  std::optional<std::size_t> cut_after{};
  /// Send this many body bytes, then stall (until the server stops, at most 60 s).
  std::optional<std::size_t> stall_after{};
  /// Send the body gzip-compressed with "Content-Encoding: gzip".
  bool gzip = false;
  /// Take the request and send nothing at all, not even a status line, until the server stops
  /// (at most 60 s): a server that accepts connections and never answers.
  bool silent = false;
  /// When above 0: send the body this many bytes at a time, waiting `trickle_every` before each
  /// piece (until the server stops).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
  /// Wait this long after taking the request before answering it in any way (until the server
  /// stops).
  std::chrono::milliseconds delay{0};
  /// When set: send the body as it is, with this "Content-Encoding" header (a coding that was
  /// not asked for, the body already coded by the test).
  std::string content_encoding{};
  /// With `status`: the Location header of the answer, as given (a redirect to a fixed place).
  std::string location{};
  /// What becomes of the connection after the answer.
  AfterAnswer after_answer = AfterAnswer::kKeep;
};

/// A request the fault server received.
struct RecordedRequest {
  std::string path;
  /// The Range header, empty when absent.
  std::string range;
  std::string accept_encoding;
  /// When the request arrived.
  std::chrono::steady_clock::time_point received{};
  /// The Authorization header, empty when absent.
  std::string authorization{};
};

/// A small HTTP/1.1 server on a free 127.0.0.1 port whose answers are set per path, for faults
/// that a real server does not produce. Unknown paths get 404. Each connection has a thread of its
/// own, so a stalled or delayed answer holds up no other. Stopped when the object goes out of
/// scope.
class FaultServer {
 public:
  /// Starts listening; aborts the test program when that fails.
  FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;
  ~FaultServer();

  /// Sets the answer for `path` (such as "/blobs/<sha256>").
  void set(const std::string& path, FaultRoute route);
  /// "http://127.0.0.1:{port}".
  [[nodiscard]] std::string url() const;
  /// The requests received so far (redirect hops included), oldest first.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  /// The paths of `requests()`.
  [[nodiscard]] std::vector<std::string> requested_paths() const;
  /// How many connections were accepted so far.
  [[nodiscard]] int connections() const;
  /// Stops the server: ends every connection and joins the threads. Idempotent.
  void stop();

 private:
  struct Connection;

  void accept_connections();
  void serve(Connection& connection);

  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, FaultRoute> routes_;
  std::vector<RecordedRequest> requests_;
  std::list<Connection> open_;
};

}  // namespace vantae::testing
