// The patcher killed at many points of a run never leaves a target with anything but its old or
// its new content, never puts a part file in a target's place before the part file was flushed
// to storage, and the next run always converges; a reader that goes away ends the run with
// status 101 and a later run resumes.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "nginx_server.h"

namespace vantae::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

struct Release {
  Manifest manifest;
  std::map<std::string, std::string> files;  // key -> content
};

class CrashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Version 1: what is installed. Version 2: changes two files, keeps one, adds two and drops
    // one (removed by the prune).
    old_.manifest = Channel::manifest("1");
    old_.files = {{"bin/game.bin", content(1536 * 1024, 1)},
                  {"data/a.pak", content(700 * 1024, 2)},
                  {"readme.txt", "version one\n"},
                  {"data/dropped.pak", content(300 * 1024, 3)}};
    new_.manifest = Channel::manifest("2");
    new_.files = {{"bin/game.bin", content(2 * 1024 * 1024, 11)},
                  {"data/a.pak", content(900 * 1024, 12)},
                  {"readme.txt", "version one\n"},
                  {"data/new/b.pak", content(1024 * 1024, 13)},
                  {"zz/last.txt", "last\n"}};
    for (auto* release : {&old_, &new_}) {
      for (const auto& [key, bytes] : release->files) channel_.add(release->manifest, key, bytes);
    }
    channel_.publish(old_.manifest, "v1");
    channel_.publish(new_.manifest, "v2");
    auto started = testing::NginxServer::start(channel_.root());
    ASSERT_TRUE(started) << started.error().message();
    nginx_ = std::move(*started);

    auto installed = run_patcher(args(template_, "v1"));
    ASSERT_EQ(installed.status, 0) << installed.err;
    old_state_ = *read_file(template_ / ".vantae-patch/state.json");
  }

  std::vector<std::string> args(const fs::path& install, const std::string& channel) {
    return patch_args(install, nginx_->url(), channel_.public_key(),
                      {"--channel", channel, "--prune", "--json-progress"});
  }

  void reset_install() {
    fs::remove_all(install_);
    fs::copy(template_, install_, fs::copy_options::recursive);
    fs::remove(flush_log_);
  }

  // The environment of a run whose renames of part files are logged (see flush_check.c): each
  // one "flushed {target}" when the part file was flushed by the run before, else "unflushed".
  // Flushes happen on other threads than the renames; the check sees them all. Empty for the
  // Windows patcher, which LD_PRELOAD cannot reach.
  [[nodiscard]] testing::EnvChanges flush_check_env() const {
    if (windows_target()) return {};
    return {{"LD_PRELOAD", VANTAE_FLUSH_CHECK_LIB},
            {"VANTAE_TEST_FLUSH_LOG", flush_log_.string()},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  // The part files the run renamed onto targets, as the check logged them.
  [[nodiscard]] std::vector<std::string> renamed_parts() const {
    std::vector<std::string> lines;
    const auto log = read_file(flush_log_);
    if (!log) return lines;
    std::size_t from = 0;
    for (std::size_t end = log->find('\n'); end != std::string::npos;
         from = end + 1, end = log->find('\n', from)) {
      lines.push_back(log->substr(from, end - from));
    }
    return lines;
  }

  // Every listed path holds its old content, its new content or nothing; the state file is the
  // old one, a whole new one, or absent. Part and temporary files may be anywhere.
  void expect_consistent(const std::string& point) {
    std::set<std::string> keys;
    for (const auto& [key, bytes] : old_.files) keys.insert(key);
    for (const auto& [key, bytes] : new_.files) keys.insert(key);
    for (const auto& key : keys) {
      const auto bytes = read_file(install_ / key);
      if (!bytes) continue;
      const bool is_old = old_.files.count(key) && old_.files.at(key) == *bytes;
      const bool is_new = new_.files.count(key) && new_.files.at(key) == *bytes;
      EXPECT_TRUE(is_old || is_new)
          << point << ": " << key << " holds " << bytes->size() << " bytes of neither version";
    }
    if (const auto state = read_file(install_ / ".vantae-patch/state.json")) {
      const auto parsed = nlohmann::json::parse(*state, nullptr, false);
      EXPECT_TRUE(*state == old_state_ || (parsed.is_object() && parsed["version"] == "2"))
          << point << ": state file is torn";
    }
  }

  void expect_converged(const std::string& point) {
    for (const auto& [key, bytes] : new_.files) {
      EXPECT_EQ(read_file(install_ / key), bytes) << point << ": " << key;
    }
    EXPECT_FALSE(fs::exists(install_ / "data/dropped.pak")) << point;
    const auto state = read_file(install_ / ".vantae-patch/state.json");
    ASSERT_TRUE(state) << point;
    const auto parsed = nlohmann::json::parse(*state);
    EXPECT_EQ(*state, R"({
  "schema": 1,
  "app_id": "vantae-test",
  "channel": "live",
  "version": "2",
  "updated_unix": )" + std::to_string(parsed["updated_unix"].get<std::uint64_t>()) +
                          R"(,
  "files": {
    "bin/game.bin": {
      "size": 2097152,
      "sha256": "c62121f06439b327c622d84e2bd5d9737d288424d8b1bd1f4f821ea391b83b36",
      "executable": false
    },
    "data/a.pak": {
      "size": 921600,
      "sha256": "884510105984092cf131d3d86918345c971007f250ae2619f39dc42d26facc66",
      "executable": false
    },
    "data/new/b.pak": {
      "size": 1048576,
      "sha256": "d670b6f54c738392bb6709672273c99eb847024fb5c4257caf3a14d51c6d7dcd",
      "executable": false
    },
    "readme.txt": {
      "size": 12,
      "sha256": "dbcdb1f658e3f2220d1c09474ff99a91b2b19a0bf81e6cde1a3814d5bc35c6d9",
      "executable": false
    },
    "zz/last.txt": {
      "size": 5,
      "sha256": "761d1fb145ca8c7130231412276df60f34dd34554c4d174b973a45e3222475a9",
      "executable": false
    }
  }
})") << point;
    // Only the listed files and the state folder (its state file and lock file) remain.
    std::size_t regular = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install_)) {
      if (entry.is_regular_file()) ++regular;
    }
    EXPECT_EQ(regular, new_.files.size() + 2) << point << ": leftovers in the install folder";
  }

  Channel channel_;
  testing::TempDir dir_;
  fs::path template_ = dir_ / "template";
  fs::path install_ = dir_ / "game";
  fs::path flush_log_ = dir_ / "flush.log";
  Release old_;
  Release new_;
  std::string old_state_;
  std::unique_ptr<testing::NginxServer> nginx_;
};

TEST_F(CrashConsistency, KilledAnywhereTheNextRunConverges) {
  // A reference run gives the number of output lines and the duration of a whole update.
  reset_install();
  const auto start = Clock::now();
  auto reference = run_patcher(args(install_, "v2"), flush_check_env());
  const auto duration = Clock::now() - start;
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto lines = reference.lines();
  ASSERT_GT(lines.size(), 20u);
  if (!windows_target()) {
    // The check sees every install of the run: each part file was flushed before its rename.
    EXPECT_THAT(renamed_parts(),
                ::testing::UnorderedElementsAre("flushed " + (install_ / "bin/game.bin").string(),
                                                "flushed " + (install_ / "data/a.pak").string(),
                                                "flushed " + (install_ / "data/new/b.pak").string(),
                                                "flushed " + (install_ / "zz/last.txt").string()));
  }

  // Kill points: after reading the k-th output line (spread over the whole run, plus every line
  // that follows a rename, the prune or precedes the state write), and after fixed delays.
  std::set<std::size_t> after_lines;
  for (std::size_t i = 0; i < 30; ++i) after_lines.insert(i * lines.size() / 30);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("file_done") != std::string::npos ||
        lines[i].find("prune    ") != std::string::npos ||
        lines[i].find("\"manifest\"") != std::string::npos) {
      after_lines.insert(i + 1);
    }
  }
  std::vector<std::chrono::microseconds> delays;
  for (int i = 0; i < 20; ++i) {
    delays.push_back(std::chrono::duration_cast<std::chrono::microseconds>(duration * i / 20));
  }

  int killed = 0;
  auto crash_and_recover = [&](const std::string& point, auto&& wait_for_point) {
    reset_install();
    {
      // Under Wine the child is the Windows patcher itself: wine-run execs wine, which loads the
      // program into the same process, so this kill ends the patcher at once on both targets.
      testing::ChildProcess child(patcher_argv(args(install_, "v2")), {.env = flush_check_env()});
      wait_for_point(child);
      child.kill(SIGKILL);
      if (child.wait(std::chrono::seconds(30)) == 128 + SIGKILL) ++killed;
    }
    for (const std::string& renamed : renamed_parts()) {
      EXPECT_THAT(renamed, ::testing::StartsWith("flushed ")) << point;
    }
    EXPECT_THAT(processes_naming(native_path(install_)), ::testing::IsEmpty())
        << point << ": the killed patcher still runs";
    expect_consistent(point);
    // The next run takes a complete part file the killed run left as it is (a resume); the
    // killed run may not have flushed it, so it is flushed before its rename too.
    auto rerun = run_patcher(args(install_, "v2"), flush_check_env());
    ASSERT_EQ(rerun.status, 0) << point << ": " << rerun.err;
    for (const std::string& renamed : renamed_parts()) {
      EXPECT_THAT(renamed, ::testing::StartsWith("flushed ")) << point << ", the next run";
    }
    expect_converged(point);
  };

  for (const std::size_t k : after_lines) {
    crash_and_recover("after line " + std::to_string(k), [&](testing::ChildProcess& child) {
      for (std::size_t i = 0; i < k; ++i) {
        if (!child.read_line(std::chrono::seconds(30))) break;
      }
    });
    if (HasFatalFailure()) return;
  }
  for (const auto delay : delays) {
    crash_and_recover("after " + std::to_string(delay.count()) + " us",
                      [&](testing::ChildProcess&) { std::this_thread::sleep_for(delay); });
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(after_lines.size() + delays.size(), 50u);
  // Most points must really interrupt the run, or the test shows nothing. The delays are
  // fractions of the reference run's time, so on a loaded machine a later run may finish before
  // some of them: a fixed count would fail for that alone.
  const std::size_t points = after_lines.size() + delays.size();
  EXPECT_GT(static_cast<std::size_t>(killed) * 2, points)
      << killed << " of " << points << " kill points";
}

TEST(BrokenPipe, ReaderGoesAwayThenTheNextRunResumes) {
  Channel channel;
  Manifest m = Channel::manifest("1");
  // Enough progress lines to fill the pipe many times over, so the patcher is mid-download
  // when its reader leaves.
  const std::string data = content(96 * 1024 * 1024, 21);
  const std::string sha = channel.add(m, "huge.pak", data);
  channel.publish(m);
  auto started = testing::NginxServer::start(channel.root());
  ASSERT_TRUE(started) << started.error().message();
  auto& nginx = *started;
  testing::TempDir dir;
  const auto run_args =
      patch_args(dir / "game", nginx->url(), channel.public_key(), {"--json-progress"});

  testing::ChildProcess child(patcher_argv(run_args));
  ASSERT_TRUE(child.read_line(std::chrono::seconds(30)));
  // Stop reading until the pipe is full and the patcher waits on it, then go away.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.close_stdout();
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 101);
  EXPECT_THAT(child.stderr_text(), HasSubstr("failed printing to stdout"));

  const fs::path part = part_path(dir / "game/huge.pak", sha);
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, data.size());
  EXPECT_FALSE(fs::exists(dir / "game/huge.pak"));

  auto next = run_patcher(run_args);
  ASSERT_EQ(next.status, 0) << next.err;
  const auto progress = next.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["file_downloaded"], kept);
  const auto log = nginx->access_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(dir / "game/huge.pak"), data);
}

}  // namespace
}  // namespace vantae::e2e
