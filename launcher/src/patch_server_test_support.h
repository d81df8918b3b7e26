#pragma once

// Test helper: a small real HTTP/1.1 patch server on 127.0.0.1.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_test_support.h"

namespace launcher::testing {

/// A canned answer: status, body and, for a redirect, the Location.
struct Reply {
  int status = 200;
  std::string body;
  std::string location;  // for a redirect
};

// A small real HTTP/1.1 server on 127.0.0.1: one connection at a time, each answered with the
// canned reply for its path (404 for any other) and closed. It records the paths requested.
/// Serves canned replies by path, one connection at a time, and records the paths asked for.
class PatchServer {
 public:
  PatchServer() {
    listener_ = loopback_socket(port_, /*listen=*/true);
    thread_ = std::thread([this] { serve(); });
  }
  ~PatchServer() {
    stop_ = true;
    thread_.join();
    close_socket(listener_);
  }
  PatchServer(const PatchServer&) = delete;
  PatchServer& operator=(const PatchServer&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void reply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void serve_json(const std::string& path, const std::string& body) {
    reply(path, {200, body, ""});
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_ && listener_ != kNoSocket) {
      const Socket connection = accept_within(listener_, 20);
      if (connection == kNoSocket) continue;
      answer(connection);
      close_socket(connection);
    }
  }

  void answer(Socket connection) {
    set_receive_timeout(connection, 2);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
      const long n = receive_some(connection, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    Reply reply{404, "", ""};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    if (reply.status != 204) {
      out += "Content-Type: application/json\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n" + reply.body;
    std::string_view rest = out;
    while (!rest.empty()) {
      const long n = send_some(connection, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
};

}  // namespace launcher::testing
