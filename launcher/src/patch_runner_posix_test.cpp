// Patch runs with POSIX shell scripts standing in for the patcher.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "patch_runner_test_support.h"
#include "platform/process.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::kRunLimit;
using testing::PatchRunnerTest;
using namespace std::chrono_literals;

}  // namespace

std::string testing::PatchRunnerTest::program_that_exits() {
  fs::create_directories(bin_dir());
  const fs::path path = bin_dir() / "exits";
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, fs::perms::owner_all);
  return path_to_string(path);
}

namespace {

// Bytes as a single-quoted printf format that writes exactly them: the shell's and printf's
// own specials as octal escapes.
std::string printf_format(const std::string& bytes) {
  std::string out = "'";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\' && c != '%') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "'";
}

std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

fs::path testing::PatchRunnerTest::write_patcher(const std::vector<testing::PatcherStep>& script,
                                                 const std::string& name) {
  fs::create_directories(bin_dir());
  const fs::path path = bin_dir() / name;
  std::ofstream file(path, std::ios::binary);
  file << "#!/bin/sh\n";
  for (const auto& step : script) {
    switch (step.kind) {
      case testing::PatcherStep::Kind::kOut:
        file << "printf " << printf_format(step.text) << "\n";
        break;
      case testing::PatcherStep::Kind::kErr:
        file << "printf " << printf_format(step.text) << " >&2\n";
        break;
      case testing::PatcherStep::Kind::kTouch:
        file << ": > " << single_quoted(step.text) << "\n";
        break;
      case testing::PatcherStep::Kind::kCwd:
        file << "pwd\n";
        break;
      case testing::PatcherStep::Kind::kExit:
        file << "exit " << step.code << "\n";
        break;
    }
  }
  file.close();
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

namespace {

// A shell script in the fixture's bin folder.
class ShellPatcherTest : public PatchRunnerTest {
 protected:
  fs::path write_shell_patcher(const std::string& body, const std::string& name = "fake-patcher") {
    fs::create_directories(bin_dir());
    fs::path path = bin_dir() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

// The exit codes that a program gives itself run on every system (patch_runner_script_test.cpp);
// an end by a signal is POSIX's own: the shell's 128 + SIGTERM.
TEST_F(ShellPatcherTest, EndBySignalIsAnError) {
  configure(write_shell_patcher("kill -TERM $$").string());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(patch_event_texts().back(), R"({"code":143,"type":"error"})");
  EXPECT_EQ(app_->events().back().name, "status-update");
}
TEST_F(ShellPatcherTest, ArgumentsAndWorkingFolderReachTheChild) {
  configure(write_shell_patcher(R"(pwd; for a in "$@"; do echo "$a"; done)").string(),
            [](LauncherConfig& c) {
              c.install_dir = "relative game";
              c.trusted_public_key = " KEY= ";
              c.prune = true;
            });
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  ASSERT_TRUE(app_->wait_for_count(14, kRunLimit));  // start, 11 lines, end, status
  std::vector<std::string> lines;
  for (const auto& e : app_->events_named("patch-event")) {
    if (e.payload.is_object() && e.payload.value("type", "") == "stdout") {
      lines.push_back(e.payload["line"]);
    }
  }
  std::vector<std::string> expected{fs::canonical(bin_dir()).string(),
                                    "--install-dir",
                                    "relative game",
                                    "--server",
                                    "http://127.0.0.1:9",
                                    "--channel",
                                    "beta",
                                    "--json-progress",
                                    "--trusted-public-key",
                                    "KEY=",
                                    "--prune"};
  EXPECT_EQ(lines, expected);
}

TEST_F(ShellPatcherTest, PauseDuringARun) {
  configure(write_shell_patcher("echo started; exec sleep 30").string());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(app_->wait_for_event("patch-event", kRunLimit, 2));  // "start", "started"
  EXPECT_TRUE(state_.is_running());

  auto again = start_patch(app_, state_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Patch already running");

  auto paused = pause_patch(state_);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(*paused);
  ASSERT_TRUE(wait_for_end());
  auto events = app_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].text, R"({"code":1,"type":"paused"})");
  EXPECT_EQ(events.back().name, "status-update");
  EXPECT_FALSE(state_.is_running());
  EXPECT_FALSE(state_.paused_flag->load());
}

TEST_F(ShellPatcherTest, PauseWithoutARunDoesNotMarkTheNextRun) {
  auto paused = pause_patch(state_);
  ASSERT_TRUE(paused);
  EXPECT_FALSE(*paused);
  EXPECT_TRUE(state_.paused_flag->load());

  configure(write_shell_patcher("exit 0").string());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(patch_event_texts().back(), R"({"code":0,"type":"done"})");
}

TEST_F(ShellPatcherTest, RefusedStarts) {
  // A missing patcher: nothing is sent.
  std::string missing = (bin_dir() / "nowhere").string();
  configure(missing);
  auto refused = start_patch(app_, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Patcher not found: " + missing);
  EXPECT_TRUE(app_->events().empty());

  // A folder passes the existence check but cannot be started: "start", then the rejection.
  fs::create_directories(bin_dir());
  configure(bin_dir().string());
  refused = start_patch(app_, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), vantae::os_error_text(EACCES));
  EXPECT_FALSE(state_.is_running());
  std::this_thread::sleep_for(300ms);  // no watcher: no end event may follow
  auto texts = patch_event_texts();
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"line":"Starting beta","type":"start"})"}));
}

// Counts what a relay sends, keeping nothing of it. For one relay on the calling thread.
class CountingHandle final : public shell::AppHandle {
 public:
  vantae::Result<void> emit_json(std::string_view /*event*/, std::string payload_json) override {
    ++events;
    longest = std::max(longest, payload_json.size());
    return {};
  }
  std::size_t events = 0;
  std::size_t longest = 0;
};

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// A patcher that writes 256 MiB without a line break: the relay must hold no more than about its
// line bound of it, where it once held the whole line several times over. Measured in a forked
// copy of this program, whose peak starts from what it holds at the fork.
TEST(RelayMemory, AHugeLineTakesAboutTheBoundNotTheLine) {
  vantae::testing::ChildProcess measure([] {
    const long before = peak_rss_kib();
    platform::ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "head -c 268435456 /dev/zero | tr '\\0' x; printf '\\nend\\n'"};
    options.stdout_mode = platform::Stdio::kPipe;
    auto child = platform::Process::start(options);
    if (!child) return 2;
    auto out = child->take_stdout();
    if (!out) return 3;
    auto handle = std::make_shared<CountingHandle>();
    relay_patcher_output(handle, std::move(*out), StreamKind::kStdout);
    (void)child->wait();
    std::printf("%ld %zu %zu\n", (peak_rss_kib() - before) / 1024, handle->events, handle->longest);
    std::fflush(stdout);
    return 0;
  });
  const auto report = measure.read_line(120s);
  ASSERT_EQ(measure.wait(10s), 0);
  ASSERT_TRUE(report);
  long growth_mib = -1;
  std::size_t events = 0;
  std::size_t longest = 0;
  ASSERT_EQ(std::sscanf(report->c_str(), "%ld %zu %zu", &growth_mib, &events, &longest), 3);
  std::printf("relay of a 256 MiB line: peak resident memory grew by %ld MiB\n", growth_mib);
  EXPECT_EQ(events, 2u) << "the cut line and \"end\"";
  EXPECT_LT(longest, kMaxRelayLine + 100);
  EXPECT_LT(growth_mib, 64) << "the relay held far more than its line bound";
}

}  // namespace
}  // namespace launcher
