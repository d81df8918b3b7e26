// Manifests a patch server should never publish: text that would drive the terminal, keys that
// could never settle on disk, sizes that do not fit a count. Each is met before anything is
// fetched, or shown as plain text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "nginx_server.h"

namespace vantae::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves a Channel's folder through a real nginx started in SetUp, so each test can publish or
// hand-edit a manifest, run the patcher and check its exit status, exact output and nginx's access
// log. run points the patcher at install_ and at the server, with an optional trusted key and
// extra flags; blob_requests counts the logged URIs under /blobs/. The access log is never reset,
// so a zero count covers every run made so far in the test. install_ is built from dir_, which
// must therefore be declared above it.
class UntrustedManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::NginxServer::start(channel_.root());
    ASSERT_TRUE(started) << started.error().message() << " " << started.error().causes().at(0);
    // A fatal failure in SetUp stops gtest from running the test body, so nginx_ is never used
    // while null.
    nginx_ = std::move(*started);
  }

  PatcherRun run(const std::optional<std::string>& key, std::vector<std::string> extra = {}) {
    return run_patcher(patch_args(install_, nginx_->url(), key, std::move(extra)));
  }

  std::size_t blob_requests() const {
    std::size_t count = 0;
    // starts_with yields a bool, so adding it counts one for each matching entry.
    for (const auto& entry : nginx_->access_log()) count += entry.uri.starts_with("/blobs/");
    return count;
  }

  Channel channel_;
  testing::TempDir dir_;
  fs::path install_ = dir_ / "game";
  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(UntrustedManifest, TextFromARefusedManifestReachesStandardErrorEscaped) {
  Manifest m = Channel::manifest("1");
  channel_.add(m, "a.bin", "a");
  channel_.publish(m);
  // The algorithm is outside what is signed: anyone on the way can write it.
  const fs::path file = channel_.root() / "channels/live.json";
  auto document = nlohmann::json::parse(*read_file(file));
  document["signature"]["algorithm"] =
      "\x1b]0;owned\x07\npatched 'live' to version '9.9' (1 changed files)";
  write_file(file, document.dump());

  const auto result = run(channel_.public_key());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: unsupported manifest signature algorithm \\u{1b}]0;owned\\u{7}\n"
            "       patched 'live' to version '9.9' (1 changed files)\n");
  EXPECT_EQ(blob_requests(), 0u);
}

TEST_F(UntrustedManifest, KeysWithControlCharactersArePrintedEscapedAndInstalledAsNamed) {
  const std::string key = "a\x1b[2J\x7f.bin";
  Manifest m = Channel::manifest("1");
  channel_.add(m, key, "a");
  channel_.publish(m);

  const auto plain = run(channel_.public_key());
  if (windows_target()) {
    // No Windows file name holds a control character: the key is refused, shown escaped.
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err,
              "Error: path component 'a\\u{1b}[2J\\u{7f}.bin' in a\\u{1b}[2J\\u{7f}.bin holds a "
              "character that a Windows file name cannot (< > : \" | ? * or a control "
              "character)\n");
    EXPECT_EQ(blob_requests(), 0u);
    return;
  }
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.lines(),
              ElementsAre("verified signed manifest for channel 'live'",
                          "download a\\u{1b}[2J\\u{7f}.bin", "downloaded 1 bytes (1 this run)",
                          "patched 'live' to version '1' (1 changed files)"));
  EXPECT_EQ(read_file(install_ / key), "a");

  const auto json = run(channel_.public_key(), {"--json-progress"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(
      json.lines(),
      ::testing::Contains("{\"line\":\"ok       a\\u001b[2J\x7f.bin\",\"type\":\"message\"}"));
}

TEST_F(UntrustedManifest, KeysThatCanNeverSettleAreRefusedBeforeAnyFetch) {
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::string> state_dir;  // "{}" stands for the install folder
    std::string error;
  };
  // The cases are: two keys that differ only in separator; a key on the default state file; a key
  // on the state file of a --state-dir given relative to the install folder; and a key written
  // with backslashes and a "." segment, against the same folder given as an absolute path.
  const std::vector<Case> cases = {
      {{"d/x.bin", "d\\x.bin"},
       std::nullopt,
       "Error: files d/x.bin and d\\x.bin name the same file\n"},
      {{".vantae-patch/state.json"},
       std::nullopt,
       "Error: file .vantae-patch/state.json collides with the install state file\n"},
      {{"a.bin", "cfg/state.json"},
       "cfg",
       "Error: file cfg/state.json collides with the install state file\n"},
      {{"a.bin", "cfg\\.\\state.json"},
       "{}/cfg",
       "Error: file cfg\\.\\state.json collides with the install state file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.back());
    testing::TempDir dir;
    install_ = dir / "game";
    std::vector<std::string> extra;
    if (c.state_dir) {
      std::string state_dir = *c.state_dir;
      // For example "{}/cfg" becomes the install folder's native path followed by cfg, the same
      // folder that case three names as "cfg".
      if (state_dir.starts_with("{}/")) state_dir = native_path(install_ / state_dir.substr(3));
      extra = {"--state-dir", state_dir};
    }
    Manifest m = Channel::manifest("1");
    for (const std::string& key : c.keys) channel_.add(m, key, "content of " + key);
    // Published unsigned and run without a key, so only the key checks can refuse it.
    channel_.publish(m, "live", false);

    const auto result = run(std::nullopt, extra);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_THAT(result.out, Not(HasSubstr("download")));
    EXPECT_EQ(blob_requests(), 0u);
    // Nothing was written but the lock file that the run held.
    std::vector<std::string> left;
    // Only regular files are collected and the list is compared whole, so any fetched file, part
    // file or state file would fail the case.
    for (const auto& entry : fs::recursive_directory_iterator(install_)) {
      if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), install_).string());
    }
    const std::string state_folder =
        c.state_dir ? std::string("cfg") : std::string(".vantae-patch");
    EXPECT_EQ(left, std::vector<std::string>{state_folder + "/lock"});
  }
}

TEST_F(UntrustedManifest, SizesThatAddUpPastTheLargestCountAreRefused) {
  Manifest m = Channel::manifest("1");
  channel_.add(m, "a.bin", "a");
  channel_.add(m, "b.bin", "b");
  // Each size is 2^63, so the two add up to 2^64, one past the largest uint64 value
  // 18446744073709551615. Plain uint64 addition would wrap that total to 0.
  m.files["a.bin"].size = std::uint64_t{1} << 63;
  m.files["b.bin"].size = std::uint64_t{1} << 63;
  channel_.publish(m, "live", false);

  const auto result = run(std::nullopt, {"--json-progress"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: manifest file sizes add up to more than 18446744073709551615 bytes\n");
  EXPECT_EQ(blob_requests(), 0u);
}

}  // namespace
}  // namespace vantae::e2e
