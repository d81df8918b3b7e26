#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "loopback.h"
#include "temp_dir.h"
#include "vantae/error.h"

namespace vantae::testing {

/// One line of the fixture's access log.
struct AccessLogEntry {
  std::string uri;
  /// The request's Range header, empty when it had none.
  std::string range;
  int status = 0;
  std::uint64_t body_bytes = 0;
  /// nginx's serial number of the connection that carried the request.
  std::uint64_t connection = 0;
};

/// The certificate an nginx serves HTTPS with.
struct NginxTls {
  /// PEM: the server's certificate, then any intermediate ones.
  std::filesystem::path certificate;
  /// PEM: the certificate's private key.
  std::filesystem::path key;
};

/// A real nginx (/usr/sbin/nginx) serving `root` as static files on a free 127.0.0.1 port, with
/// its own configuration, pid, logs and temporary files in a private folder. Stopped (and its
/// folder removed) when the object goes out of scope.
class NginxServer {
 public:
  /// Starts nginx, speaking HTTPS with `tls` when given, and waits until it accepts connections
  /// (bounded). Errors name what failed and carry the tail of nginx's error log.
  static Result<std::unique_ptr<NginxServer>> start(const std::filesystem::path& root,
                                                    const std::optional<NginxTls>& tls = {});
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer();

  [[nodiscard]] int port() const { return port_; }
  /// "http://127.0.0.1:{port}", or "https://..." when serving TLS.
  [[nodiscard]] std::string url() const;
  /// The requests served so far, oldest first.
  [[nodiscard]] std::vector<AccessLogEntry> access_log() const;
  /// The requests served so far once there are at least `entries` (or after 10 s): nginx writes
  /// a request's line only after its answer went out, so a client may see the answer first.
  [[nodiscard]] std::vector<AccessLogEntry> access_log_of(std::size_t entries) const;
  /// Stops nginx (SIGTERM, then SIGKILL after a bounded wait). Idempotent.
  void stop();

 private:
  NginxServer() = default;

  TempDir work_dir_{"vantae-nginx-"};
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace vantae::testing
