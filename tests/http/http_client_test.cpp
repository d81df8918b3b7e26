/*
 * Exercises the HTTP client's http_get, http_get_body and http_get_streamed against a local
 * FaultServer scripted per path, and against nginx for connection reuse. Each test sets routes,
 * issues a GET and checks what reached the head and body callbacks. It also checks how failures
 * are classified: bad URLs, statuses of 400 and above, unasked encodings, redirect limits, cut or
 * stalled transfers, callbacks that stop, and body size limits. The last tests count connections
 * to show that kept connections are reused, replaced when dropped and not inherited across exec.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fault_server.h"
#include "loopback.h"
#include "nginx_server.h"
#include "platform/http.h"
#include "temp_dir.h"

namespace {

using platform::HttpErrorKind;
using platform::HttpHead;
using platform::HttpRequest;
using vantae::testing::FaultRoute;
using vantae::testing::FaultServer;

// What one GET delivered to its callbacks.
struct Seen {
  // Status of every head delivered, in order; tests expecting one head compare against a
  // one-element vector.
  std::vector<long> heads;
  std::string body;
  // Size of the biggest chunk the body callback received, checked against the 128 KiB bound.
  std::size_t largest_chunk = 0;
  // Set when a body chunk arrives while no head has been seen yet, which no test accepts.
  bool body_before_head = false;
};

// Both callbacks return true, so this wrapper never aborts a transfer; tests that need to stop one
// call http_get themselves.
platform::HttpResult<HttpHead> get(const HttpRequest& request, Seen& seen) {
  return platform::http_get(
      request,
      [&](const HttpHead& head) {
        seen.heads.push_back(head.status);
        return true;
      },
      [&](std::string_view chunk) {
        if (seen.heads.empty()) seen.body_before_head = true;
        seen.largest_chunk = std::max(seen.largest_chunk, chunk.size());
        seen.body.append(chunk);
        return true;
      });
}

HttpRequest request_for(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Deterministic bytes that depend on position: byte i is (7i + i/251) mod 256. For example, i = 1
// gives 7, and i = 251 gives 1758 mod 256 = 222. A chunk that is lost, repeated or out of place
// therefore changes the text.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return text;
}

TEST(HttpClient, DeliversHeadOnceThenTheWholeBodyInBoundedChunks) {
  FaultServer server;
  // More than 3 MiB plus 17 bytes, so the body must span many chunks and the last chunk is not a
  // round size.
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  server.set("/blob", {.body = body});
  Seen seen;
  auto head = get(request_for(server.url() + "/blob"), seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 200);
  EXPECT_FALSE(head->redirected);
  EXPECT_EQ(seen.heads, std::vector<long>{200});
  EXPECT_FALSE(seen.body_before_head);
  EXPECT_EQ(seen.body, body);
  // The body callback never sees more than 128 KiB at once, whatever a single network read
  // returns.
  EXPECT_LE(seen.largest_chunk, 128u * 1024u);
}

TEST(HttpClient, SendsTheOneAddedHeaderAndAcceptsCompressedAnswers) {
  FaultServer server;
  server.set("/blob", {.body = "0123456789"});
  HttpRequest request = request_for(server.url() + "/blob");
  // The one extra header a request can carry; the server answers the range with 206 and the bytes
  // from offset 4 onwards.
  request.header = platform::HttpHeader{"Range", "bytes=4-"};
  Seen seen;
  auto head = get(request, seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(seen.body, "456789");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=4-");
  // The client asks for gzip on its own; the request sets no such header.
  EXPECT_EQ(requests[0].accept_encoding, "gzip");
}

TEST(HttpClient, DecodesAGzipBody) {
  FaultServer server;
  // A long run of one byte followed by varied bytes, so the decoded body is much larger than what
  // travels compressed.
  const std::string body = std::string(200000, 'a') + pattern(1000);
  server.set("/blob", {.body = body, .gzip = true});
  Seen seen;
  auto head = get(request_for(server.url() + "/blob"), seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(seen.body, body);
}

// `data` (under 2 MiB) as one zstd frame of raw blocks, which any zstd decoder takes: the frame
// asks for a window of 2 MiB.
std::string zstd_raw_frame(const std::string& data) {
  std::string frame = "\x28\xB5\x2F\xFD";  // magic number
  frame += '\x00';                         // no content size, no checksum, a window descriptor
  frame += static_cast<char>(11 << 3);     // window 2^(10 + 11)
  constexpr std::size_t kBlock = 128 * 1024;
  std::size_t at = 0;
  do {
    // Blocks of at most 128 KiB, the largest a zstd block may hold. For empty data the do-while
    // still emits one empty last block.
    const std::size_t size = std::min(kBlock, data.size() - at);
    const bool last = at + size == data.size();
    // The block header is three bytes, little-endian. Bit 0 marks the last block, bits 1 and 2
    // stay zero for a raw block, and the size starts at bit 3. For example, a last block of 1000
    // bytes gives 1 | 8000 = 8001.
    const std::uint32_t header = (last ? 1u : 0u) | static_cast<std::uint32_t>(size << 3);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xff);
    frame.append(data, at, size);
    at += size;
  } while (at < data.size());
  return frame;
}

TEST(HttpClient, RefusesAnEncodingThatWasNotAskedForAtItsHead) {
  FaultServer server;
  const std::string body = pattern(1000);
  const std::vector<std::pair<std::string, std::string>> refused_cases = {
      {"/zstd", "zstd"}, {"/unknown", "x-squeeze"}, {"/twice", "gzip, zstd"}};
  // zstd gets a valid frame, so its refusal comes from the encoding's name and not from a body
  // that fails to decode. A list such as "gzip, zstd" is refused as a whole.
  for (const auto& [path, coding] : refused_cases) {
    server.set(path,
               {.body = path == "/zstd" ? zstd_raw_frame(body) : body, .content_encoding = coding});
  }
  // A coding written as Identity, with a capital, is accepted like no coding at all.
  server.set("/identity", {.body = body, .content_encoding = "Identity"});
  for (const auto& [path, coding] : refused_cases) {
    SCOPED_TRACE(path);
    Seen seen;
    auto refused = get(request_for(server.url() + path), seen);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::kNetworkError);
    EXPECT_EQ(refused.error().message(),
              server.url() + path + ": Network Error: the answer's content encoding \"" + coding +
                  "\" was not asked for (only gzip is accepted)");
    // The refusal happens at the head, so neither callback ran.
    EXPECT_TRUE(seen.heads.empty());
    EXPECT_TRUE(seen.body.empty());
  }
  Seen seen;
  auto identity = get(request_for(server.url() + "/identity"), seen);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(seen.body, body);
}

TEST(HttpClient, FollowsFourRedirectsAndFailsOnTheFifth) {
  FaultServer server;
  server.set("/four", {.body = "end", .redirects = 4});
  server.set("/five", {.body = "end", .redirects = 5});
  Seen seen;
  auto head = get(request_for(server.url() + "/four"), seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_TRUE(head->redirected);
  // Each hop of the server's redirects adds a counter to the query, so after four hops the
  // effective URL ends in hop=4.
  EXPECT_EQ(head->effective_url, server.url() + "/four?hop=4");
  EXPECT_EQ(seen.body, "end");

  Seen none;
  auto failed = get(request_for(server.url() + "/five"), none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpErrorKind::kTooManyRedirects);
  // The fifth redirect fails before any head reaches the callback.
  EXPECT_TRUE(none.heads.empty());
  EXPECT_EQ(failed.error().message().rfind(server.url() + "/five: Too Many Redirects", 0), 0u);
}

TEST(HttpClient, StatusOf400OrAboveFailsBeforeAnyByteIsDelivered) {
  FaultServer server;
  server.set("/missing", {.status = 404});
  // A 416 reached after one redirect; the message must name both the final URL and the one first
  // asked for.
  server.set("/moved-missing", {.status = 416, .redirects = 1});
  Seen seen;
  auto direct = get(request_for(server.url() + "/missing"), seen);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, HttpErrorKind::kStatus);
  EXPECT_EQ(direct.error().status, 404);
  EXPECT_EQ(direct.error().message(), server.url() + "/missing: status code 404");

  auto moved = get(request_for(server.url() + "/moved-missing"), seen);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), server.url() + "/moved-missing?hop=1: status code 416" +
                                         " (redirected from " + server.url() + "/moved-missing)");
  // Both failed requests share one Seen, so these checks cover both of them.
  EXPECT_TRUE(seen.heads.empty());
  EXPECT_TRUE(seen.body.empty());
}

TEST(HttpClient, AnswerWithoutBodyStillReportsItsHead) {
  FaultServer server;
  // A 204 carries no body, yet the head callback must still run once.
  server.set("/empty", {.status = 204});
  Seen seen;
  auto head = get(request_for(server.url() + "/empty"), seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(seen.heads, std::vector<long>{204});
  EXPECT_TRUE(seen.body.empty());
}

TEST(HttpClient, RefusesAddressesThatAreNotAbsoluteHttp) {
  // Each string lacks a scheme, uses a scheme other than http, or has no host. Every one must fail
  // as kBadUrl, with a message starting with the URL as given.
  for (const std::string url : {"", "/channels/live.json", "127.0.0.1/x", "ftp://127.0.0.1/x",
                                "file:///etc/hostname", "http://"}) {
    Seen seen;
    auto result = get(request_for(url), seen);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, HttpErrorKind::kBadUrl)
        << url << ": " << result.error().message();
    EXPECT_EQ(result.error().message().rfind(url + ": Bad URL", 0), 0u) << result.error().message();
  }
}

TEST(HttpClient, ClassifiesTransferFailures) {
  FaultServer server;
  server.set("/cut", {.body = pattern(500000), .cut_after = 1000});
  server.set("/stall", {.body = pattern(500000), .stall_after = 0});
  // Nothing is expected to listen on this loopback port, so the connection attempt is refused.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(vantae::testing::free_loopback_port()) + "/x";

  HttpRequest stall = request_for(server.url() + "/stall");
  // Under 1 byte per second for one second counts as a stall and gives kTimedOut.
  stall.low_speed_limit = platform::HttpLowSpeedLimit{1, std::chrono::seconds(1)};
  HttpRequest bounded = request_for(server.url() + "/stall");
  // The same stalled route, cut off instead by a whole-request limit of 700 ms.
  bounded.total_timeout = std::chrono::milliseconds(700);

  struct Case {
    const char* name;
    HttpRequest request;
    HttpErrorKind kind;
  };
  const Case cases[] = {
      {"cut body", request_for(server.url() + "/cut"), HttpErrorKind::kNetworkError},
      {"refused", request_for(refused), HttpErrorKind::kConnectionFailed},
      {"stall", stall, HttpErrorKind::kTimedOut},
      {"whole-request bound", bounded, HttpErrorKind::kTimedOut},
  };
  for (const Case& c : cases) {
    Seen seen;
    const auto start = std::chrono::steady_clock::now();
    auto result = get(c.request, seen);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().message();
    // Every failure must arrive within ten seconds, so a client that hangs fails the test instead
    // of stalling it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(HttpClient, CallbacksCanStopTheTransfer) {
  FaultServer server;
  server.set("/blob", {.body = pattern(1 << 20)});
  std::size_t chunks = 0;
  // Refusing at the head aborts before any body chunk is delivered.
  auto at_head = platform::http_get(
      request_for(server.url() + "/blob"), [](const HttpHead&) { return false; },
      [&](std::string_view) { return ++chunks, true; });
  ASSERT_FALSE(at_head);
  EXPECT_EQ(at_head.error().kind, HttpErrorKind::kAborted);
  EXPECT_EQ(chunks, 0u);

  auto in_body = platform::http_get(
      request_for(server.url() + "/blob"), [](const HttpHead&) { return true; },
      [&](std::string_view) { return ++chunks, false; });
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error().kind, HttpErrorKind::kAborted);
  // The counter carries over from the first call, where it stayed 0, so 1 means the body stopped
  // right after its first chunk.
  EXPECT_EQ(chunks, 1u);
}

TEST(HttpClient, WholeBodyFetchIsBounded) {
  FaultServer server;
  server.set("/doc", {.body = "{\"a\":1}"});
  // The limit is inclusive: the 7-byte body passes with a limit of 7 and fails with 6.
  auto small = platform::http_get_body(request_for(server.url() + "/doc"), 7);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->body, "{\"a\":1}");
  EXPECT_EQ(small->head.status, 200);

  auto large = platform::http_get_body(request_for(server.url() + "/doc"), 6);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, HttpErrorKind::kBodyTooLarge);
  EXPECT_EQ(large.error().message(), server.url() + "/doc: Body Too Large: body exceeds 6 bytes");
}

// A streamed body ends as the same fetch held whole would: its failure wins over whatever the
// reader made of it, and what the reader leaves unread is still fetched and counted.
TEST(HttpClient, StreamedBodyEndsAsTheWholeBodyFetch) {
  FaultServer server;
  const std::string body = pattern(3 << 20);
  server.set("/blob", {.body = body, .gzip = true});
  server.set("/cut", {.body = body, .cut_after = 1 << 20});
  // The server answers 206 although no range was asked for, and only_200 refuses that head.
  server.set("/partial", {.body = "{}", .partial_without_range = true});
  const auto only_200 = [](const HttpHead& head) { return head.status == 200; };

  struct Case {
    const char* name;
    std::string path;
    std::size_t max_bytes;
    std::size_t read_at_most;  // the reader stops after this many bytes (npos: at the end)
    std::string message;       // empty: the fetch succeeds
  };
  const std::string url = server.url();
  // Where the whole fetch fails, the streamed fetch must fail with the same message, kind and
  // status. A reader that reads nothing therefore still sees a cut, an overflow or a refused head
  // reported. A non-empty message additionally pins the text.
  const Case cases[] = {
      {"whole body", "/blob", body.size(), std::string::npos, ""},
      {"a reader that stops early", "/blob", body.size(), 1, ""},
      {"one byte too many, read", "/blob", body.size() - 1, std::string::npos,
       url + "/blob: Body Too Large: body exceeds " + std::to_string(body.size() - 1) + " bytes"},
      {"one byte too many, unread", "/blob", body.size() - 1, 0,
       url + "/blob: Body Too Large: body exceeds " + std::to_string(body.size() - 1) + " bytes"},
      {"cut body", "/cut", body.size(), 0, ""},
      {"refused head", "/partial", 100, 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    bool ended = false;
    auto result = platform::http_get_streamed(request_for(url + c.path), c.max_bytes, only_200,
                                              [&](const platform::HttpBodyReader& next) {
                                                // Reads until the case's limit or until next returns
                                                // an empty view, which marks the end of the body.
                                                while (seen.size() < c.read_at_most) {
                                                  const std::string_view chunk = next();
                                                  if (chunk.empty()) {
                                                    ended = true;
                                                    break;
                                                  }
                                                  EXPECT_LE(chunk.size(), 128u * 1024);
                                                  seen.append(chunk);
                                                }
                                              });
    // The same request fetched whole serves as the reference outcome for the streamed one.
    auto whole = platform::http_get_body(request_for(url + c.path), c.max_bytes, only_200);
    ASSERT_EQ(result.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(result.error().message(), whole.error().message());
      EXPECT_EQ(result.error().kind, whole.error().kind);
      EXPECT_EQ(result.error().status, whole.error().status);
      if (!c.message.empty()) {
        EXPECT_EQ(result.error().message(), c.message);
      }
      continue;
    }
    EXPECT_TRUE(c.message.empty());
    EXPECT_EQ(result->status, 200);
    // Whatever the reader took must be a prefix of the whole body.
    EXPECT_EQ(seen, whole->body.substr(0, seen.size()));
    if (c.read_at_most == std::string::npos) {
      EXPECT_EQ(seen, body);
      EXPECT_TRUE(ended);
    }
  }
}

TEST(HttpClient, WholeBodyFetchCanRefuseAnAnswerAtItsHead) {
  FaultServer server;
  server.set("/doc", {.body = "{\"a\":1}", .partial_without_range = true});
  std::vector<long> heads;
  const auto only_200 = [&](const HttpHead& head) {
    heads.push_back(head.status);
    return head.status == 200;
  };
  auto refused = platform::http_get_body(request_for(server.url() + "/doc"), 100, only_200);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::kAborted);
  // The aborted result keeps the status of the refused head.
  EXPECT_EQ(refused.error().status, 206);

  server.set("/doc", {.body = "{\"a\":1}"});
  auto accepted = platform::http_get_body(request_for(server.url() + "/doc"), 100, only_200);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->body, "{\"a\":1}");
  // The head callback ran once per request, in order, whether it refused or accepted.
  EXPECT_EQ(heads, (std::vector<long>{206, 200}));
}

// The server answers the first request on each connection as a keep-alive answer and then drops
// the connection without a word: at once, or when the next request has arrived (by closing or by
// a reset), as a server does whose idle time-out runs out at the wrong moment.
TEST(HttpClientConnections, ADroppedKeptConnectionIsReplacedUnseen) {
  using vantae::testing::AfterAnswer;
  const struct {
    const char* name;
    AfterAnswer drop;
  } cases[] = {{"closed while idle", AfterAnswer::kClose},
               {"closed on the next request", AfterAnswer::kCloseOnNextRequest},
               {"reset on the next request", AfterAnswer::kResetOnNextRequest}};
  for (const auto& c : cases) {
    FaultServer server;
    server.set("/x", {.body = "hello", .after_answer = c.drop});
    for (int i = 0; i < 3; ++i) {
      Seen seen;
      auto head = get(request_for(server.url() + "/x"), seen);
      ASSERT_TRUE(head) << c.name << " #" << i << ": " << head.error().message();
      EXPECT_EQ(seen.heads, std::vector<long>{200}) << c.name;
      EXPECT_EQ(seen.body, "hello") << c.name;
    }
    // The server drops each connection after one answer, so each of the three GETs needed a
    // connection of its own.
    EXPECT_EQ(server.connections(), 3) << c.name;
    // Past the first, each request went out on the kept connection before it was given up.
    if (c.drop != AfterAnswer::kClose) {
      // Five requests: one on the first connection, plus, for each of the two later GETs, one sent
      // on the dropped connection and one resent on a new connection.
      EXPECT_EQ(server.requests().size(), 5u) << c.name;
    }
  }
}

// A folder of small files behind nginx, whose log tells which connection served each request.
class NginxConnections : public ::testing::Test {
 protected:
  static constexpr int kFiles = 200;

  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      // File i holds 1000 + 37i bytes of pattern, so every file differs in size and a mix-up
      // between files shows in the body check.
      std::ofstream(root_ / name(i), std::ios::binary) << content(i);
    }
    auto started = vantae::testing::NginxServer::start(root_.path());
    ASSERT_TRUE(started) << started.error().message();
    nginx_ = std::move(*started);
  }

  static std::string name(int i) { return "f" + std::to_string(i); }
  static std::string content(int i) { return pattern(1000 + 37 * static_cast<std::size_t>(i)); }

  // Fetches file `i` and checks what arrived.
  void fetch(int i) {
    Seen seen;
    HttpRequest request = request_for(nginx_->url() + "/" + name(i));
    // A floor of 1 byte per second over 30 seconds keeps a hung fetch from blocking the suite
    // indefinitely.
    request.low_speed_limit = platform::HttpLowSpeedLimit{1, std::chrono::seconds(30)};
    auto head = get(request, seen);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(seen.heads, std::vector<long>{200});
    EXPECT_EQ(seen.body, content(i)) << name(i);
  }

  // Distinct connection ids across every logged request; its size is the number of connections
  // used.
  [[nodiscard]] std::set<std::uint64_t> connections() const {
    std::set<std::uint64_t> seen;
    for (const auto& entry : nginx_->access_log()) seen.insert(entry.connection);
    return seen;
  }

  vantae::testing::TempDir root_{"vantae-http-root-"};
  std::unique_ptr<vantae::testing::NginxServer> nginx_;
};

TEST_F(NginxConnections, RequestsOneAfterAnotherShareOneConnection) {
  for (int i = 0; i < kFiles; ++i) fetch(i);
  auto range = request_for(nginx_->url() + "/" + name(0));
  range.header = platform::HttpHeader{"Range", "bytes=10-"};
  // The ranged request must reuse that same connection too, as the count of one below shows.
  auto rest = platform::http_get_body(range, 1 << 20);
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->head.status, 206);
  EXPECT_EQ(rest->body, content(0).substr(10));

  // 201 log entries: the 200 files and the ranged request.
  EXPECT_EQ(nginx_->access_log_of(kFiles + 1).size(), static_cast<std::size_t>(kFiles) + 1);
  EXPECT_EQ(connections().size(), 1u);
}

TEST_F(NginxConnections, AKeptConnectionIsNotInheritedByStartedPrograms) {
  fetch(0);
  int kept = 0;
  // Scans the first 1024 descriptors for an IPv4 socket whose peer port is nginx's. The fetch
  // leaves exactly one such kept connection, and it must carry FD_CLOEXEC so a started program
  // does not inherit it.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != nginx_->port()) {
      continue;
    }
    ++kept;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket " << fd;
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(NginxConnections, RequestsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Thread t fetches files t, t+4, t+8 and so on, so the four threads split the 200 files
      // evenly.
      for (int i = t; i < kFiles; i += kThreads) fetch(i);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(nginx_->access_log_of(kFiles).size(), static_cast<std::size_t>(kFiles));
  // Each thread's requests went one after another: never more connections than threads.
  EXPECT_LE(connections().size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
