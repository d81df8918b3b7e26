/*
 * Runs a real nginx as a static file server on a loopback port for tests. start writes a generated
 * configuration into the object's private work folder, launches nginx through ChildProcess and
 * probes the port by connecting until it answers, moving to a new port when nginx exits or stays
 * silent. The configuration puts the pid, both logs and every temporary path in that folder, and
 * writes access lines as tab-separated fields that access_log parses back in the same order. stop,
 * which the destructor also calls, ends the process.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "file_content.h"

namespace vantae::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fixed path: when no binary is there, start fails with the launch error and does not retry.
constexpr const char* kNginx = "/usr/sbin/nginx";

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// `daemon off` keeps nginx in the foreground, so the ChildProcess pid is nginx's master and can be
// signalled and reaped. Under euid 0 nginx would switch its workers to another user; the user line
// keeps them as root.
std::string config_text(const fs::path& work, const fs::path& root, int port,
                        const std::optional<NginxTls>& tls) {
  const std::string w = work.string();
  std::ostringstream c;
  // The log format writes $request_uri, $http_range, $status, $body_bytes_sent and $connection
  // separated by tabs, the order access_log reads them in.
  c << "daemon off;\n"
    << "worker_processes 1;\n"
    << (::geteuid() == 0 ? "user root root;\n" : "") << "pid " << w << "/nginx.pid;\n"
    << "error_log " << w << "/error.log warn;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  types { application/json json; }\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format fixture "
       "'$request_uri\\t$http_range\\t$status\\t$body_bytes_sent\\t$connection';\n"
    << "  access_log " << w << "/access.log fixture;\n"
    << "  client_body_temp_path " << w << "/client_body;\n"
    << "  proxy_temp_path " << w << "/proxy;\n"
    << "  fastcgi_temp_path " << w << "/fastcgi;\n"
    << "  uwsgi_temp_path " << w << "/uwsgi;\n"
    << "  scgi_temp_path " << w << "/scgi;\n"
    << "  sendfile on;\n"
    << "  keepalive_timeout 5;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n";
  // Made absolute so they do not depend on the prefix folder nginx runs with (-p work).
  if (tls) {
    c << "    ssl_certificate " << fs::absolute(tls->certificate).string() << ";\n"
      << "    ssl_certificate_key " << fs::absolute(tls->key).string() << ";\n";
  }
  // An empty `location /` serves files straight from root.
  c << "    root " << root.string() << ";\n"
    << "    location / { }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

Result<std::unique_ptr<NginxServer>> NginxServer::start(const fs::path& root,
                                                        const std::optional<NginxTls>& tls) {
  // Plain new because the constructor is private.
  std::unique_ptr<NginxServer> server(new NginxServer());
  const fs::path& work = server->work_dir_.path();
  const fs::path absolute_root = fs::absolute(root);

  // Another program can take the port between the probe and nginx's bind: try a few ports.
  std::string last_log;
  // Up to five attempts, each on a fresh port; the configuration is rewritten each time because it
  // holds the port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = free_loopback_port();
    const fs::path config = work / "nginx.conf";
    std::ofstream(config) << config_text(work, absolute_root, port, tls);

    // -p sets the prefix to the work folder, -e sends errors from before the configuration is read
    // to error.log, and -c names the configuration.
    auto started = ChildProcess::start(
        {kNginx, "-p", work.string(), "-e", (work / "error.log").string(), "-c", config.string()},
        {.out = Output::kNull, .err = Output::kInherit});
    // A failure to launch at all is returned at once, not retried.
    if (!started) return fail(started.error().context(std::string("start ") + kNginx));
    std::unique_ptr<ChildProcess> nginx = std::move(*started);

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (accepts_connections(port)) {
        server->process_ = std::move(nginx);
        server->port_ = port;
        server->tls_ = tls.has_value();
        return server;
      }
      // A status here means nginx has already exited, for example when the port was taken, so the
      // next attempt starts without waiting out the 10 s.
      if (nginx->try_wait()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    nginx.reset();  // killed and reaped if it still runs
    // Read after the process has ended, so the final error carries the last attempt's log.
    last_log = file_content(work / "error.log");
  }
  return fail(Error(last_log).context("nginx did not start"));
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Rereads the whole file on each call.
std::vector<AccessLogEntry> NginxServer::access_log() const {
  std::vector<AccessLogEntry> entries;
  std::istringstream lines(file_content(work_dir_ / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    AccessLogEntry entry;
    std::string status;
    std::string bytes;
    std::getline(fields, entry.uri, '\t');
    std::getline(fields, entry.range, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, bytes, '\t');
    std::string connection;
    std::getline(fields, connection, '\t');
    // nginx writes "-" for a missing header.
    if (entry.range == "-") entry.range.clear();
    // A missing or malformed field becomes 0.
    entry.status = std::atoi(status.c_str());
    entry.body_bytes = std::strtoull(bytes.c_str(), nullptr, 10);
    entry.connection = std::strtoull(connection.c_str(), nullptr, 10);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Rereads every 10 ms; at the deadline it returns what there is, which may be fewer entries.
std::vector<AccessLogEntry> NginxServer::access_log_of(std::size_t entries) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto log = access_log();
  while (log.size() < entries && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = access_log();
  }
  return log;
}

void NginxServer::stop() {
  if (!process_) return;
  process_->kill(SIGTERM);
  // wait sends SIGKILL after 5 s and reaps, so the reset below finds nothing left running; the
  // reset makes later calls return at once.
  process_->wait(std::chrono::seconds(5));  // SIGKILL when it takes longer
  process_.reset();
}

}  // namespace vantae::testing
