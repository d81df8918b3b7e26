#include "status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_server.h"
#include "loopback.h"
#include "settings_test_support.h"
#include "vantae/path_utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::sample_config;
using testing::SettingsHome;
using vantae::testing::FaultServer;
using vantae::testing::free_loopback_port;
using vantae::testing::SilentListener;

RemoteSummary offered(std::string channel, std::string version) {
  RemoteSummary remote;
  remote.channel = std::move(channel);
  remote.version = std::move(version);
  return remote;
}

constexpr const char* kManifest =
    R"({"schema":1,"app_id":"qel","channel":"live","version":"1.2.0","created_unix":1700000000,)"
    R"("files":{"a.txt":{"sha256":"00","size":1},"b\\c.bin":{"sha256":"00","size":2}}})";

TEST(RemoteCheck, SummarisesTheAnswer) {
  FaultServer server;
  struct Case {
    std::string name, body;
    RemoteSummary expected;
  };
  RemoteSummary full;
  full.app_id = "qel";
  full.channel = "live";
  full.version = "1.2.0";
  full.created_unix = 1700000000;
  full.file_count = 2;
  auto created = [](std::optional<std::uint64_t> value) {
    RemoteSummary s;
    s.created_unix = value;
    return s;
  };
  auto file_count = [](std::uint64_t count) {
    RemoteSummary s;
    s.file_count = count;
    return s;
  };
  RemoteSummary only_version;
  only_version.version = "7";
  const std::vector<Case> cases = {
      {"bare manifest", kManifest, full},
      {"signed envelope",
       std::string(R"({"manifest":)") + kManifest + R"(,"signature":{"key_id":"k","sig":"x"}})",
       full},
      {"manifest not an object", R"({"manifest": 5})", {}},
      {"body not an object", "[1, 2]", {}},
      {"mistyped members",
       R"({"app_id": 1, "channel": null, "version": ["1"], "files": [1, 2]})",
       {}},
      {"created -1", R"({"created_unix": -1})", created(std::nullopt)},
      {"created 1.5", R"({"created_unix": 1.5})", created(std::nullopt)},
      {"created exponent", R"({"created_unix": 1e3})", created(std::nullopt)},
      {"created quoted", R"({"created_unix": "1"})", created(std::nullopt)},
      {"created 2^64", R"({"created_unix": 18446744073709551616})", created(std::nullopt)},
      {"created max", R"({"created_unix": 18446744073709551615})", created(18446744073709551615u)},
      {"created 0", R"({"created_unix": 0})", created(0)},
      {"repeated key keeps the last", R"({"version": "1", "version": "7"})", only_version},
      {"envelope wins over bare members", R"({"version": "1", "manifest": {"version": "7"}})",
       only_version},
      {"repeated envelope keeps the last",
       R"({"manifest": {"version": "7", "channel": "x"}, "manifest": {"version": "7"}})",
       only_version},
      {"repeated file keys count once",
       R"({"files": {"a": 1, "b": {"c": [2]}, "a": 3}, "files": {"d": 1, "e": 2, "d": 3}})",
       file_count(2)},
      {"nothing kept of other members",
       R"({"padding": [{}, {"version": "1"}], "version": "7", "x": {"files": {"a": 1}}})",
       only_version},
  };
  for (const Case& c : cases) {
    server.set("/channels/live.json", {.body = c.body});
    EXPECT_EQ(check_remote(server.url(), "live"), c.expected) << c.name;
  }
}

TEST(RemoteCheck, ReportsFailuresWithTheAddress) {
  FaultServer server;
  const std::string base = server.url() + "/channels/";
  server.set("/channels/moved.json", {.status = 302, .location = "/channels/gone.json"});
  server.set("/channels/empty.json", {.status = 204});
  server.set("/channels/cut.json", {.body = R"({"version": "1)"});
  server.set("/channels/twice.json", {.body = "{} {}"});
  server.set("/channels/teapot.json", {.body = R"({"version":"1"})", .status = 418});
  server.set("/channels/loop.json", {.status = 302, .location = "/channels/loop.json"});

  struct Case {
    std::string channel, expected_prefix;
    bool exact = false;
  };
  const std::vector<Case> cases = {
      {"live", base + "live.json: status code 404", true},
      {"moved", base + "gone.json: status code 404 (redirected from " + base + "moved.json)", true},
      {"teapot", base + "teapot.json: status code 418", true},
      {"empty", "Failed to read JSON: "},
      {"cut", "Failed to read JSON: "},
      {"twice", "Failed to read JSON: "},
      {"loop", base + "loop.json: Too Many Redirects"},
  };
  for (const Case& c : cases) {
    RemoteSummary remote = check_remote(server.url(), c.channel);
    ASSERT_TRUE(remote.error) << c.channel;
    if (c.exact) {
      EXPECT_EQ(*remote.error, c.expected_prefix);
    } else {
      EXPECT_TRUE(remote.error->starts_with(c.expected_prefix)) << *remote.error;
    }
    RemoteSummary cleared = remote;
    cleared.error.reset();
    EXPECT_EQ(cleared, RemoteSummary{}) << c.channel << ": a failure carries nothing else";
    EXPECT_EQ(to_json(remote), R"({"appId":null,"channel":null,"version":null,"createdUnix":null,)"
                               R"("fileCount":0,"error":)" +
                                   json(*remote.error).dump() + "}");
  }

  const int port = free_loopback_port();
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(check_remote(unreachable, "live")
                  .error->starts_with(unreachable + "/channels/live.json: Connection Failed"));
  EXPECT_TRUE(check_remote("ftp://127.0.0.1", "live").error->find("Bad URL") != std::string::npos);
}

TEST(RemoteCheck, ShowsAServerPasswordAsStars) {
  FaultServer server;
  server.set("/channels/moved.json", {.status = 302, .location = "/channels/gone.json"});
  server.set("/channels/live.json", {.body = kManifest});
  const std::string host = server.url().substr(std::string("http://").size());
  const std::string secret = "http://player:hunter2@" + host;
  const std::string shown = "http://player:***@" + host;
  const int port = free_loopback_port();

  const std::vector<std::pair<RemoteSummary, std::string>> cases = {
      {check_remote(secret, "missing"), shown + "/channels/missing.json: status code 404"},
      {check_remote(secret, "moved"),
       "/channels/gone.json: status code 404 (redirected from " + shown + "/channels/moved.json)"},
      {check_remote("http://player:hunter2@127.0.0.1:" + std::to_string(port), "live"),
       "http://player:***@127.0.0.1:" + std::to_string(port) +
           "/channels/live.json: Connection Failed"},
  };
  for (const auto& [remote, wanted] : cases) {
    ASSERT_TRUE(remote.error);
    EXPECT_NE(remote.error->find(wanted), std::string::npos) << *remote.error;
    EXPECT_EQ(remote.error->find("hunter2"), std::string::npos) << *remote.error;
  }
  // The request still sends the password, and an answer is summarised as without one.
  EXPECT_EQ(check_remote(secret, "live").version, "1.2.0");
}

// `summarize_manifest_body` on `body` read a byte at a time.
RemoteSummary summarize_byte_by_byte(const std::string& body) {
  std::size_t at = 0;
  std::string piece;
  return summarize_manifest_body([&]() -> std::string_view {
    piece.assign(body, at, 1);
    at += piece.size();
    return piece;
  });
}

TEST(RemoteCheck, WordsABodyThatIsNotOneJsonValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {R"({"version": "1)",
       "parse error at line 1, column 15: syntax error while parsing value - invalid string: "
       "missing closing quote; last read: '\"1'"},
      // The library counts column 0 after a number that a line break ends.
      {"{\"files\": {\"a\": 1\n\n}, 2\n}",
       "parse error at line 3, column 0: syntax error while parsing object key - unexpected "
       "number literal; expected string literal"},
      {"{\"created_unix\":\n 1e400}", "number overflow parsing '1e400'"},
      {std::string("{}\0{}", 5),
       "parse error at line 1, column 3: unexpected NUL byte after the value"},
      {"[\n" + std::string(127, '['), "recursion limit exceeded at line 2 column 127"},
  };
  for (const auto& [body, fault] : cases) {
    RemoteSummary expected;
    expected.error = "Failed to read JSON: " + fault;
    EXPECT_EQ(summarize_manifest_body(body), expected) << body.substr(0, 40);
    EXPECT_EQ(summarize_byte_by_byte(body), expected) << body.substr(0, 40);
  }
}

TEST(RemoteCheck, BoundsTheSummarysTexts) {
  const std::string longest(kMaxSummaryTextBytes, 'v');
  const std::string too_long = longest + "v";
  auto with = [](const std::string& member, const std::string& text) {
    return R"({"manifest":{"app_id":"a","channel":"live","version":"1",")" + member + R"(":")" +
           text + R"("},"signature":null})";
  };
  RemoteSummary at_bound = offered("live", longest);
  at_bound.app_id = "a";
  EXPECT_EQ(summarize_manifest_body(with("version", longest)), at_bound);
  EXPECT_EQ(summarize_byte_by_byte(with("version", longest)), at_bound);

  for (const std::string member : {"app_id", "channel", "version"}) {
    SCOPED_TRACE(member);
    RemoteSummary expected;
    expected.error = "the manifest's " + member + " is longer than 4096 bytes";
    EXPECT_EQ(summarize_manifest_body(with(member, too_long)), expected);
  }
  // A repeated member keeps its last value, and so its last length.
  RemoteSummary repeated = offered("live", "2");
  repeated.app_id = "a";
  EXPECT_EQ(summarize_manifest_body(R"({"app_id":"a","channel":"live","version":")" + too_long +
                                    R"(","version":"2"})"),
            repeated);

  // The reader's account of a fault quotes what it last read; that is cut too.
  const RemoteSummary cut = summarize_manifest_body(R"({"version": ")" + too_long + too_long);
  ASSERT_TRUE(cut.error);
  EXPECT_TRUE(
      cut.error->starts_with("Failed to read JSON: parse error at line 1, column 8208: "
                             "syntax error while parsing value - invalid string: missing "
                             "closing quote; last read: '\"vvv"))
      << cut.error->substr(0, 200);
  EXPECT_TRUE(cut.error->ends_with("vvv... (cut at 4096 bytes)")) << *cut.error;
  EXPECT_LT(cut.error->size(), 4096u + 64u);

  // So does its account of a number too large to read, which quotes the whole literal.
  const RemoteSummary huge =
      summarize_manifest_body(R"({"created_unix": 1)" + std::string(8000, '0') + "e400}");
  ASSERT_TRUE(huge.error);
  EXPECT_TRUE(huge.error->starts_with("Failed to read JSON: number overflow parsing '1000"))
      << huge.error->substr(0, 200);
  EXPECT_TRUE(huge.error->ends_with("000... (cut at 4096 bytes)")) << huge.error->substr(0, 200);
  EXPECT_LT(huge.error->size(), 4096u + 64u);
}

TEST(RemoteCheck, TrimsOnlySlashesFromTheServer) {
  FaultServer server;
  server.set("/channels/live.json", {.body = kManifest});
  EXPECT_FALSE(check_remote(server.url() + "///", "live").error);
  EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/channels/live.json"});
}

// The bound covers the whole request: a server that accepts the connection and never answers
// is given up on after the time-out.
TEST(RemoteCheck, GivesUpOnASilentServerAfterTheTimeOut) {
  const SilentListener listener;
  ASSERT_TRUE(listener.listening());
  const std::string url = listener.url();

  const auto start = std::chrono::steady_clock::now();
  RemoteSummary remote = check_remote(url, "live");
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(remote.error);
  EXPECT_TRUE(remote.error->starts_with(url + "/channels/live.json: Timed Out")) << *remote.error;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
}

TEST(UpdateRule, OffersADifferentVersionOnTheConfiguredChannel) {
  const InstallState live_110{"live", "1.10"};
  RemoteSummary failed = offered("live", "2");
  failed.error = "boom";
  struct Case {
    std::string name;
    std::optional<InstallState> state;
    RemoteSummary remote;
    std::string channel;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"lower-looking version", live_110, offered("live", "1.9"), "live", true},
      {"equal versions", live_110, offered("live", "1.10"), "live", false},
      {"nothing installed", std::nullopt, offered("live", "2"), "live", false},
      {"check failed", live_110, failed, "live", false},
      {"empty remote version", live_110, offered("live", ""), "live", true},
      {"server names another channel", live_110, offered("beta", "2"), "live", false},
      {"channel case differs", live_110, offered("Live", "2"), "live", false},
      {"settings switched channel", live_110, offered("beta", "1.0"), "beta", true},
      {"switched channel, same version", live_110, offered("beta", "1.10"), "beta", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_available(c.state, c.remote, c.channel), c.expected) << c.name;
  }
  RemoteSummary no_version = offered("live", "x");
  no_version.version.reset();
  EXPECT_FALSE(update_available(live_110, no_version, "live"));
  RemoteSummary no_channel = offered("live", "2");
  no_channel.channel.reset();
  EXPECT_FALSE(update_available(live_110, no_channel, "live"));
}

TEST(InstallStateReader, ReadsStrictly) {
  const std::vector<std::pair<std::string, std::optional<InstallState>>> cases = {
      {R"({"app_id":"qel","channel":"live","version":"1.2","manifest_sha256":"ab",)"
       R"("installed_unix":5,"files":{"a":{"sha256":"00","size":1}}})",
       InstallState{"live", "1.2"}},
      {" [\"beta\", \"3\"]\n", InstallState{"beta", "3"}},
      {R"({"channel":"live"})", std::nullopt},
      {R"({"channel":"live","version":3})", std::nullopt},
      {R"({"channel":"live","version":"1","version":"2"})", std::nullopt},
      {R"({"channel":"live","version":"1"} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"channel\":\"live\",\"version\":\"1\"}", std::nullopt},
      {R"(["live"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto state = parse_install_state(text);
    EXPECT_EQ(state ? std::optional(*state) : std::nullopt, expected) << text;
  }
}

class BuildStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = sample_config(home_.root());
    config_.server = server_.url();
    config_.channel = "live";
    fs::create_directories(config_.install_dir);
  }
  void save() { ASSERT_TRUE(save_config(config_)); }
  void write_state(const std::string& text) {
    fs::create_directories(fs::path(config_.install_dir) / ".vantae-patch");
    std::ofstream(fs::path(config_.install_dir) / ".vantae-patch" / "state.json") << text;
  }

  SettingsHome home_;
  FaultServer server_;
  LauncherConfig config_;
};

TEST_F(BuildStatus, WritesTheWholeReport) {
  save();
  write_state(R"({"channel":"live","version":"1.1.0","files":{}})");
  server_.set("/channels/live.json", {.body = kManifest});

  const LauncherStatus status = build_status(true).value();
  const std::string state_path =
      path_to_string(vantae::path_from_utf8(config_.install_dir) / ".vantae-patch" / "state.json");
  EXPECT_EQ(to_json(status), "{\"config\":" + config_to_compact_json(config_) +
                                 R"(,"state":{"channel":"live","version":"1.1.0"},)"
                                 R"("remote":{"appId":"qel","channel":"live","version":"1.2.0",)"
                                 R"("createdUnix":1700000000,"fileCount":2,"error":null},)"
                                 R"("updateAvailable":true,"paths":{"config":)" +
                                 json(path_to_string(home_.file())).dump() + R"(,"state":)" +
                                 json(state_path).dump() +
                                 R"(},"exists":{"installDir":true,"patcher":false,"game":false,)"
                                 R"("testCenter":false,"settings":false},"patching":true})");
  EXPECT_EQ(server_.requests().size(), 1u) << "exactly one request per report";
  EXPECT_FALSE(build_status(false).value().patching);
}

TEST_F(BuildStatus, WithoutAnInstallStateOffersNoUpdate) {
  save();
  server_.set("/channels/live.json", {.body = kManifest});
  const LauncherStatus status = build_status(false).value();
  EXPECT_FALSE(status.state);
  EXPECT_EQ(status.remote.version, "1.2.0");
  EXPECT_FALSE(status.update_available);
  EXPECT_NE(to_json(status).find(R"(,"state":null,"remote":{"appId":"qel")"), std::string::npos);
}

TEST_F(BuildStatus, ChecksTheConfiguredPaths) {
  const fs::path game = fs::path(config_.install_dir);
  fs::create_directories(game / "patcher-folder");
  std::ofstream(game / "QelVantae_TC") << "x";
  // Where the system refuses the test a link (Windows without the privilege), the path is
  // simply missing, which must read the same.
  std::error_code no_link;
  fs::create_symlink(game / "missing", game / "dangling", no_link);
  config_.patcher_path = path_to_string(game / "patcher-folder");
  config_.game_exe = "";
  config_.test_center_exe = path_to_string(game / "QelVantae_TC");
  config_.settings_exe = path_to_string(game / "dangling");
  save();
  const ExistsFlags exists = build_status(false).value().exists;
  EXPECT_TRUE(exists.install_dir);
  EXPECT_TRUE(exists.patcher) << "a folder exists too";
  EXPECT_FALSE(exists.game) << "an empty path";
  EXPECT_TRUE(exists.test_center);
  EXPECT_FALSE(exists.settings) << "links are followed";
}

}  // namespace
}  // namespace launcher
