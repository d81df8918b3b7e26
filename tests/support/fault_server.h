#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vantae::testing {

/// How the fault server answers one path.
struct FaultRoute {
  /// The body served (a blob, a manifest, or wrong or extra bytes when that is the fault).
  std::string body{};
  /// Answer a Range request with 206 and the rest of the body; false: ignore Range, send 200.
  bool honour_range = true;
  /// Answer 206 with the whole body even when the request has no Range.
  bool partial_without_range = false;
  /// When set: answer this status with an empty body (and nothing else).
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

/// An in-process HTTP server (cpp-httplib) on a free 127.0.0.1 port whose answers are set per
/// path, for faults that a real server does not produce. Unknown paths get 404. Stopped when the
/// object goes out of scope.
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
  /// Stops the server and joins its thread. Idempotent.
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, FaultRoute> routes_;
  std::vector<RecordedRequest> requests_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};

}  // namespace vantae::testing
