/*
 * Runs a cpp-httplib server on a background thread whose answer to each GET is looked up by path
 * in routes_, so tests can script faults per URL. The handler records every request under mutex_,
 * copies the matching FaultRoute, then answers from that copy outside the lock; set and requests
 * share the same lock. The shared stopping_ flag wakes any handler that is waiting (delay, stall,
 * silence, trickle) so that stop can join the server thread.
 */
#include "fault_server.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <httplib.h>

// cpp-httplib comes as a shared library built without ThreadSanitizer, which therefore cannot see
// its locks and reports its worker threads' hand-over of memory as races once requests arrive at
// the same time.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

namespace vantae::testing {
namespace {

// Window bits 15 + 16 select the gzip wrapper rather than raw zlib. deflateBound gives room for
// the whole output, so one Z_FINISH call must end the stream; anything else aborts the test
// program.
std::string gzip(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Sends `body` through a provider that stops after `limit` bytes and then either closes the
// connection at once (cut) or waits first (stall).
void serve_limited(httplib::Response& res, std::string body, std::size_t limit, bool stall,
                   std::shared_ptr<std::atomic<bool>> stopping) {
  // The body moves into the provider, which outlives this call. The full length is announced, but
  // the provider writes only up to limit and then returns false, ending the response short: with
  // 100 bytes and limit 40, the first call writes 40 and the next call, at offset 40, stops.
  const std::size_t length = body.size();
  limit = std::min(limit, length);  // a limit past the end must not read beyond the body
  res.set_content_provider(length, "application/octet-stream",
                           [body = std::move(body), limit, stall, stopping](
                               std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < limit) {
                               sink.write(body.data() + offset, limit - offset);
                               return true;
                             }
                             if (stall) {
                               const auto deadline =
                                   std::chrono::steady_clock::now() + std::chrono::seconds(60);
                               while (!*stopping && std::chrono::steady_clock::now() < deadline) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               }
                             }
                             return false;
                           });
}

// Sends `body` in pieces of `piece` bytes, each after a wait of `every`; stops early (cutting the
// body) when the server stops.
void serve_trickle(httplib::Response& res, std::string body, std::size_t piece,
                   std::chrono::milliseconds every, std::shared_ptr<std::atomic<bool>> stopping) {
  const std::size_t length = body.size();
  res.set_content_provider(length, "application/octet-stream",
                           [body = std::move(body), piece, every, stopping](
                               std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // Each call waits `every`, checking for a stop every 10 ms, then
                             // writes at most piece bytes: 10 bytes in pieces of 4 go out as 4, 4
                             // and 2.
                             const auto due = std::chrono::steady_clock::now() + every;
                             while (std::chrono::steady_clock::now() < due) {
                               if (*stopping) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                             return sink.write(body.data() + offset,
                                               std::min(piece, body.size() - offset));
                           });
}

}  // namespace

FaultServer::FaultServer()
    : server_(std::make_unique<httplib::Server>()),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
  // Requests are recorded before the route lookup, so 404s and redirect hops appear in requests()
  // too. The route is copied so the lock is released before any slow answer.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    FaultRoute route;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          {req.path, req.get_header_value("Range"), req.get_header_value("Accept-Encoding"),
           std::chrono::steady_clock::now(), req.get_header_value("Authorization")});
      const auto found = routes_.find(req.path);
      if (found == routes_.end()) {
        res.status = 404;
        return;
      }
      route = found->second;
    }
    if (route.delay.count() > 0) {
      const auto due = std::chrono::steady_clock::now() + route.delay;
      while (!*stopping_ && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // With redirects = 2, "/p" goes to "/p?hop=1", then to "/p?hop=2", which is served. The
    // Location carries only the hop parameter.
    const int hop = req.has_param("hop") ? std::atoi(req.get_param_value("hop").c_str()) : 0;
    if (hop < route.redirects) {
      res.status = 302;
      res.set_header("Location", url() + req.path + "?hop=" + std::to_string(hop + 1));
      return;
    }
    // From here the checks run in order and the first that applies wins: silent, status, cut or
    // stall, trickle, gzip, content_encoding, then a plain body.
    if (route.silent) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!*stopping_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      res.status = 504;
      return;
    }
    if (route.status != 0) {
      res.status = route.status;
      return;
    }
    // The library serves Range requests on its own; a route that must not honour them has to
    // hide the request's ranges from it.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (route.cut_after || route.stall_after) {
      ranges.clear();
      const bool stall = route.stall_after.has_value();
      // When both limits are set, stall_after wins.
      serve_limited(res, route.body, stall ? *route.stall_after : *route.cut_after, stall,
                    stopping_);
      return;
    }
    if (route.trickle_bytes > 0) {
      ranges.clear();
      serve_trickle(res, route.body, route.trickle_bytes, route.trickle_every, stopping_);
      return;
    }
    if (route.gzip) {
      ranges.clear();
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(route.body), "application/octet-stream");
      return;
    }
    if (!route.content_encoding.empty()) {
      ranges.clear();
      res.set_header("Content-Encoding", route.content_encoding);
      res.set_content(route.body, "application/octet-stream");
      return;
    }
    if (!route.honour_range) ranges.clear();
    // A 10-byte body gives "bytes 0-9/10".
    if (route.partial_without_range && ranges.empty()) {
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-" + std::to_string(route.body.size() - 1) + "/" +
                                          std::to_string(route.body.size()));
    }
    res.set_content(route.body, "application/octet-stream");
  });
  // The client keeps connections open; stopping waits for each idle one to time out first.
  server_->set_keep_alive_timeout(1);
  // port_ is set before the thread starts, and url() inside the handler relies on it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Stopping before the members are destroyed matters because the handler captures this.
FaultServer::~FaultServer() { stop(); }

void FaultServer::set(const std::string& path, FaultRoute route) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier route for the same path; matching uses the request path without its query,
  // which is how hop redirects reach the same route.
  routes_[path] = std::move(route);
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The flag is set first so waiting handlers return and server_->stop can finish; the joinable
// check makes later calls do nothing.
void FaultServer::stop() {
  *stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace vantae::testing
