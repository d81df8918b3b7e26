/*
 * An HTTP/1.1 test server on a loopback port whose answers are scripted per path by FaultRoute
 * records given to set. An acceptor thread accepts connections and starts one thread per
 * connection. serve reads request heads, records each request, looks up its route and has answer
 * write the response, which can redirect, stall, cut off, trickle, compress, honour ranges or end
 * the connection. routes_, requests_ and the connection list are shared under mutex_; the atomic
 * stopping_ ends every wait promptly. stop sets it, joins the acceptor, shuts down the open
 * sockets and joins their threads.
 */
#include "fault_server.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace vantae::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a connection may wait for its first request, and for each one after it: a client
// keeps its connections open, and stopping the server ends them at once anyway.
constexpr milliseconds kFirstRequestWait = seconds(5);
// Applies to every request after the first on a connection.
constexpr milliseconds kIdleWait = seconds(1);
// What a stalled or silent answer waits at the most when the server is not stopped.
constexpr milliseconds kLongestStall = seconds(60);
// A head still without its blank line at this size ends the connection.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// windowBits 15 + 16 makes zlib write a gzip wrapper. deflateBound sizes the output so that one
// Z_FINISH call completes the stream; any zlib failure aborts the test program.
std::string gzip(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  // Shrunk to the compressed length actually written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One request's head, as far as the answers look at it.
struct Request {
  // Without the query; the query is the text after '?'. Header fields are empty when the header is
  // absent.
  std::string path;
  std::string query;
  std::string range;
  std::string accept_encoding;
  std::string authorization;
  bool close = false;  // "Connection: close"
};

// ASCII comparison ignoring case, since HTTP header names ignore case.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips the spaces and tabs allowed around a header value.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `head` ends with the last header's CRLF. "GET /a/b?x=1 HTTP/1.1" gives path "/a/b" and query
// "x=1". Lines without a colon are skipped, and a repeated header keeps its last value. close is
// set only when the whole Connection value is "close", so "keep-alive, close" does not count.
Request parse_head(std::string_view head) {
  Request request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t target_start = request_line.find(' ') + 1;
  const std::string_view target =
      request_line.substr(target_start, request_line.find(' ', target_start) - target_start);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  // The `+ 2 < size` test stops at the final CRLF, so no empty line is parsed.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    if (same_letters(name, "Range")) request.range = value;
    if (same_letters(name, "Accept-Encoding")) request.accept_encoding = value;
    if (same_letters(name, "Authorization")) request.authorization = value;
    if (same_letters(name, "Connection")) request.close = same_letters(value, "close");
  }
  return request;
}

// The number after "hop=" in the query, 0 without one.
int hop_of(const std::string& query) {
  // Only a "hop=" at the start or after '&' counts; "hop=2" gives 2, and atoi gives 0 when no
  // digits follow.
  const std::size_t at = query.find("hop=");
  if (at == std::string::npos || (at > 0 && query[at - 1] != '&')) return 0;
  return std::atoi(query.c_str() + at + 4);
}

// The byte range that "bytes={first}-[{last}]" or "bytes=-{suffix}" asks of a body of `size`
// bytes, as [first, end); nullopt when it asks for none of them or is not of that form.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(std::string_view range,
                                                              std::size_t size) {
  // For a 100-byte body: "bytes=10-19" gives [10, 20), "bytes=90-" [90, 100), "bytes=-30" [70,
  // 100), "bytes=-500" [0, 100), "bytes=95-200" [95, 100); "bytes=100-" and any list with a comma
  // give nullopt.
  constexpr std::string_view kUnit = "bytes=";
  if (range.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  range.remove_prefix(kUnit.size());
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
    // At most 18 digits keeps a value below 10^18, so value * 10 cannot overflow a 64-bit size_t.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
  };
  const std::string_view first_text = range.substr(0, dash);
  const std::string_view last_text = range.substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    if (!suffix || *suffix == 0 || size == 0) return std::nullopt;
    return std::pair{size - std::min(*suffix, size), size};
  }
  const auto first = number(first_text);
  if (!first || *first >= size) return std::nullopt;
  std::size_t end = size;
  if (!last_text.empty()) {
    const auto last = number(last_text);
    if (!last || *last < *first) return std::nullopt;
    end = std::min(*last + 1, size);
  }
  return std::pair{*first, end};
}

// Phrases for the statuses this server sends; any other status gets "Status".
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// The status line and headers of an answer whose body is `length` bytes long.
std::string answer_head(int status, std::size_t length, const std::string& extra_headers) {
  // Each extra header ends in its own CRLF. 204 and 304 carry no body, so they get no
  // Content-Length, and Content-Type comes only with a body. answer_head(302, 0, loc) gives
  // "HTTP/1.1 302 Found\r\n" + loc + "Content-Length: 0\r\n\r\n".
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                     "\r\n" + extra_headers;
  if (status != 204 && status != 304) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (length > 0) head += "Content-Type: application/octet-stream\r\n";
  return head + "\r\n";
}

// Loops over partial sends; an error or 0 returns false and the caller ends the connection.
bool send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const long sent = send_some(socket, bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits `time`; false when `stopping` is set first.
bool wait_for(milliseconds time, const std::atomic<bool>& stopping) {
  // Sleeps in steps of at most 5 ms, so a stop is seen within about 5 ms.
  const auto due = Clock::now() + time;
  while (!stopping) {
    const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now());
    if (left.count() <= 0) return true;
    std::this_thread::sleep_for(std::min(left, milliseconds(5)));
  }
  return false;
}

// Answers `request` on `socket` as `route` says; false when the connection is to end (the answer
// ends it, the client has gone, or the server stops). `url` is the server's own address.
bool answer(Socket socket, const Request& request, const FaultRoute& route, const std::string& url,
            const std::atomic<bool>& stopping) {
  // The route's cases are tried in a fixed order and the first that applies answers: delay,
  // redirects, silent, status, cut or stall, trickle, gzip, content_encoding, range,
  // partial_without_range, then a plain 200.
  if (route.delay.count() > 0 && !wait_for(route.delay, stopping)) return false;
  const int hop = hop_of(request.query);
  // With redirects = 2: /f goes to /f?hop=1, then /f?hop=2, which gets the real answer. Each
  // Location drops the rest of the query.
  if (hop < route.redirects) {
    const std::string location =
        "Location: " + url + request.path + "?hop=" + std::to_string(hop + 1) + "\r\n";
    return send_all(socket, answer_head(302, 0, location));
  }
  // Says nothing for kLongestStall, then sends 504 and ends the connection.
  if (route.silent) {
    if (!wait_for(kLongestStall, stopping)) return false;
    (void)send_all(socket, answer_head(504, 0, ""));
    return false;
  }
  const std::string& body = route.body;
  // A fixed status sends route.body with an optional Location and keeps the connection.
  if (route.status != 0) {
    const std::string location =
        route.location.empty() ? "" : "Location: " + route.location + "\r\n";
    return send_all(socket, answer_head(route.status, body.size(), location) + body);
  }
  if (route.cut_after || route.stall_after) {
    // The whole length is announced and only the start sent; then the connection ends, at once
    // or after the stall.
    const bool stall = route.stall_after.has_value();
    // Body 1000 with cut_after 300: the head announces 1000, 300 bytes go out, then the connection
    // closes. stall_after wins when both are set.
    const std::size_t sent = std::min(stall ? *route.stall_after : *route.cut_after, body.size());
    if (!send_all(socket, answer_head(200, body.size(), "") + body.substr(0, sent))) return false;
    if (stall) (void)wait_for(kLongestStall, stopping);
    return false;
  }
  if (route.trickle_bytes > 0) {
    if (!send_all(socket, answer_head(200, body.size(), ""))) return false;
    // Body 10 with trickle_bytes 4 sends 4, 4 and 2 bytes, each after a wait of trickle_every.
    for (std::size_t at = 0; at < body.size(); at += route.trickle_bytes) {
      if (!wait_for(route.trickle_every, stopping)) return false;
      if (!send_all(socket, std::string_view(body).substr(at, route.trickle_bytes))) return false;
    }
    return true;
  }
  if (route.gzip) {
    // Compressed anew for each request, whatever Accept-Encoding says; Content-Length is the
    // compressed size.
    const std::string coded = gzip(body);
    return send_all(socket, answer_head(200, coded.size(), "Content-Encoding: gzip\r\n") + coded);
  }
  // Only the header is sent; the body goes out unchanged.
  if (!route.content_encoding.empty()) {
    return send_all(socket, answer_head(200, body.size(),
                                        "Content-Encoding: " + route.content_encoding + "\r\n") +
                                body);
  }
  const bool ranged = route.honour_range && !request.range.empty();
  if (ranged) {
    const auto range = byte_range(request.range, body.size());
    if (!range) {
      return send_all(
          socket,
          answer_head(416, 0, "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n"));
    }
    const auto [first, end] = *range;
    // The last byte is inclusive: [10, 20) of 100 gives "bytes 10-19/100".
    const std::string content_range = "Content-Range: bytes " + std::to_string(first) + "-" +
                                      std::to_string(end - 1) + "/" + std::to_string(body.size()) +
                                      "\r\n";
    return send_all(socket,
                    answer_head(206, end - first, content_range) + body.substr(first, end - first));
  }
  if (route.partial_without_range) {
    // A 206 carrying the whole body, with a Content-Range covering all of it, although no range
    // was honoured.
    const std::string content_range = "Content-Range: bytes 0-" + std::to_string(body.size() - 1) +
                                      "/" + std::to_string(body.size()) + "\r\n";
    return send_all(socket, answer_head(206, body.size(), content_range) + body);
  }
  return send_all(socket, answer_head(200, body.size(), "") + body);
}

}  // namespace

// One accepted socket and the thread serving it.
struct FaultServer::Connection {
  Socket socket = kNoSocket;  // kNoSocket once closed (under the server's mutex)
  std::thread thread;
};

FaultServer::FaultServer() {
  listener_ = loopback_socket(port_, /*listen=*/true);
  // Aborts when no listening socket can be made; the acceptor starts right away, and set can run
  // alongside it because routes_ is taken under mutex_.
  if (listener_ == kNoSocket) std::abort();
  acceptor_ = std::thread([this] { accept_connections(); });
}

FaultServer::~FaultServer() { stop(); }

void FaultServer::set(const std::string& path, FaultRoute route) {
  std::lock_guard lock(mutex_);
  // Matched on the exact path without query; it applies to requests looked up after it.
  routes_[path] = std::move(route);
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so callers can read while connections keep adding.
  return requests_;
}

std::vector<std::string> FaultServer::requested_paths() const {
  std::vector<std::string> paths;
  for (const RecordedRequest& request : requests()) paths.push_back(request.path);
  return paths;
}

// Counted by the acceptor as each is accepted, including connections that never sent a request.
int FaultServer::connections() const { return connections_; }

void FaultServer::stop() {
  // Order matters: the flag stops every loop, and joining the acceptor first means no connection
  // is added while the list is walked.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Wakes a connection thread that waits to receive or to send.
    std::lock_guard lock(mutex_);
    for (Connection& connection : open_) {
      if (connection.socket != kNoSocket) shut_down(connection.socket);
    }
  }
  // Joined without the lock, since each serve takes mutex_ before it returns.
  for (Connection& connection : open_) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  close_socket(listener_);
  listener_ = kNoSocket;
}

void FaultServer::accept_connections() {
  while (!stopping_) {
    // A 20 ms wait, so stopping_ is checked often.
    const Socket socket = accept_within(listener_, 20);
    if (socket == kNoSocket) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    Connection& connection = open_.emplace_back();
    connection.socket = socket;
    connection.thread = std::thread([this, &connection] { serve(connection); });
  }
}

// The first request may take 5 s, later ones 1 s each. Bytes after a head stay in `received` for
// the next request; request bodies are never read.
void FaultServer::serve(Connection& connection) {
  const Socket socket = connection.socket;
  std::string received;
  AfterAnswer after_last = AfterAnswer::kKeep;
  for (milliseconds wait = kFirstRequestWait; !stopping_; wait = kIdleWait) {
    // The next request's head, waited for in short steps so that stopping is seen.
    std::size_t head_end = received.find("\r\n\r\n");
    const auto due = Clock::now() + wait;
    while (head_end == std::string::npos && !stopping_ && received.size() < kMaxHeadBytes &&
           Clock::now() < due) {
      // Waits in 20 ms steps so stopping_ and the deadline are checked.
      if (!readable_within(socket, 20)) continue;
      char buffer[4096];
      const long got = receive_some(socket, buffer, sizeof buffer);
      // The peer closed or receiving failed.
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      head_end = received.find("\r\n\r\n");
    }
    // A timeout, an oversize head, a closed peer or a stop ends the connection.
    if (head_end == std::string::npos || stopping_) break;
    // Passes the head up to and including the last header's CRLF, the form parse_head expects.
    const Request request = parse_head(std::string_view(received).substr(0, head_end + 2));
    received.erase(0, head_end + 4);

    std::optional<FaultRoute> route;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the route is looked up, so requests to unknown paths and unanswered
      // requests appear too.
      requests_.push_back({request.path, request.range, request.accept_encoding, Clock::now(),
                           request.authorization});
      if (auto found = routes_.find(request.path); found != routes_.end()) route = found->second;
    }
    // A route's after_answer acts on the next request on the connection: that request is recorded,
    // then the connection ends unanswered.
    if (after_last == AfterAnswer::kResetOnNextRequest) reset_on_close(socket);
    if (after_last != AfterAnswer::kKeep) break;
    if (!route) {
      // An unknown path gets an empty 404 and keeps the connection unless the client asked to
      // close.
      if (!send_all(socket, answer_head(404, 0, ""))) break;
      if (request.close) break;
      continue;
    }
    if (!answer(socket, request, *route, url(), stopping_)) break;
    after_last = route->after_answer;
    if (after_last == AfterAnswer::kClose || request.close) break;
  }
  std::lock_guard lock(mutex_);
  // Closed and marked under mutex_, so stop only shuts down sockets that are still open.
  close_socket(connection.socket);
  connection.socket = kNoSocket;
}

}  // namespace vantae::testing
