#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_server.h"
#include "nginx_server.h"
#include "platform/http.h"

namespace {

using platform::HttpErrorKind;
using platform::HttpHead;
using platform::HttpRequest;
using vantae::testing::FaultRoute;
using vantae::testing::FaultServer;

// What one GET delivered to its callbacks.
struct Seen {
  std::vector<long> heads;
  std::string body;
  std::size_t largest_chunk = 0;
  bool body_before_head = false;
};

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

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return text;
}

TEST(HttpClient, DeliversHeadOnceThenTheWholeBodyInBoundedChunks) {
  FaultServer server;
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
  EXPECT_LE(seen.largest_chunk, 128u * 1024u);
}

TEST(HttpClient, SendsTheOneAddedHeaderAndAcceptsCompressedAnswers) {
  FaultServer server;
  server.set("/blob", {.body = "0123456789"});
  HttpRequest request = request_for(server.url() + "/blob");
  request.header = platform::HttpHeader{"Range", "bytes=4-"};
  Seen seen;
  auto head = get(request, seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(seen.body, "456789");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=4-");
  EXPECT_NE(requests[0].accept_encoding.find("gzip"), std::string::npos);
}

TEST(HttpClient, DecodesAGzipBody) {
  FaultServer server;
  const std::string body = std::string(200000, 'a') + pattern(1000);
  server.set("/blob", {.body = body, .gzip = true});
  Seen seen;
  auto head = get(request_for(server.url() + "/blob"), seen);
  ASSERT_TRUE(head) << head.error().message();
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
  EXPECT_EQ(head->effective_url, server.url() + "/four?hop=4");
  EXPECT_EQ(seen.body, "end");

  Seen none;
  auto failed = get(request_for(server.url() + "/five"), none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpErrorKind::kTooManyRedirects);
  EXPECT_TRUE(none.heads.empty());
  EXPECT_EQ(failed.error().message().rfind(server.url() + "/five: Too Many Redirects", 0), 0u);
}

TEST(HttpClient, StatusOf400OrAboveFailsBeforeAnyByteIsDelivered) {
  FaultServer server;
  server.set("/missing", {.status = 404});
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
  EXPECT_TRUE(seen.heads.empty());
  EXPECT_TRUE(seen.body.empty());
}

TEST(HttpClient, AnswerWithoutBodyStillReportsItsHead) {
  FaultServer server;
  server.set("/empty", {.status = 204});
  Seen seen;
  auto head = get(request_for(server.url() + "/empty"), seen);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(seen.heads, std::vector<long>{204});
  EXPECT_TRUE(seen.body.empty());
}

TEST(HttpClient, RefusesAddressesThatAreNotAbsoluteHttp) {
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
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(vantae::testing::free_loopback_port()) + "/x";

  HttpRequest stall = request_for(server.url() + "/stall");
  stall.low_speed_limit = platform::HttpLowSpeedLimit{1, std::chrono::seconds(1)};
  HttpRequest bounded = request_for(server.url() + "/stall");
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(HttpClient, CallbacksCanStopTheTransfer) {
  FaultServer server;
  server.set("/blob", {.body = pattern(1 << 20)});
  std::size_t chunks = 0;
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
  EXPECT_EQ(chunks, 1u);
}

TEST(HttpClient, WholeBodyFetchIsBounded) {
  FaultServer server;
  server.set("/doc", {.body = "{\"a\":1}"});
  auto small = platform::http_get_body(request_for(server.url() + "/doc"), 7);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->body, "{\"a\":1}");
  EXPECT_EQ(small->head.status, 200);

  auto large = platform::http_get_body(request_for(server.url() + "/doc"), 6);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, HttpErrorKind::kBodyTooLarge);
  EXPECT_EQ(large.error().message(), server.url() + "/doc: Body Too Large: body exceeds 6 bytes");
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
  EXPECT_EQ(refused.error().status, 206);

  server.set("/doc", {.body = "{\"a\":1}"});
  auto accepted = platform::http_get_body(request_for(server.url() + "/doc"), 100, only_200);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->body, "{\"a\":1}");
  EXPECT_EQ(heads, (std::vector<long>{206, 200}));
}

}  // namespace
