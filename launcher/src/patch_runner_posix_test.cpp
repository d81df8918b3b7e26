// Patch runs with POSIX shell scripts standing in for the patcher.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "patch_runner_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::testing::EmittedEvent;
using shell::testing::FakeAppHandle;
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

// A shell script in the fixture's bin folder.
class ScriptPatcherTest : public PatchRunnerTest {
 protected:
  fs::path write_patcher(const std::string& body, const std::string& name = "fake-patcher") {
    fs::create_directories(bin_dir());
    fs::path path = bin_dir() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(ScriptPatcherTest, RelaysBothStreamsThenEndEventThenStatus) {
  configure(write_patcher(R"(printf '{"type":"message","message":"hi"}\n'
printf 'with crlf\r\n'
printf '\n   \n'
printf '7\n'
printf 'oops\n' >&2
printf '{"not":"parsed"}\n' >&2
printf 'last line without newline'
exit 3)")
                .string());
  auto started = start_patch(app_, state_);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(*started);
  ASSERT_TRUE(wait_for_end());
  // The relays may still be sending after the status; wait for their last lines.
  ASSERT_TRUE(app_->wait_until(
      [](const std::vector<EmittedEvent>& events) {
        int relayed = 0;  // four stdout lines, two stderr lines
        for (const auto& e : events) {
          relayed += e.name == "patch-event" && !e.payload.contains("code") &&
                     e.text.find(R"("type":"start")") == std::string::npos;
        }
        return relayed >= 6;
      },
      kRunLimit));

  auto events = app_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().text, R"({"line":"Starting beta","type":"start"})");

  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<std::string> order;  // end event and status, in their order
  for (const auto& e : events) {
    if (e.name == "status-update") {
      order.push_back("status");
      EXPECT_EQ(e.payload["patching"], false);
      EXPECT_EQ(e.payload["config"]["channel"], "beta");
      // The record reaches the page in its declared member order, not sorted.
      EXPECT_EQ(e.text.rfind(R"({"config":{"installDir":)", 0), 0u) << e.text;
    } else if (e.payload.is_object() && e.payload.contains("code")) {
      order.push_back(e.text);
    } else if (e.text.find(R"("type":"stderr")") != std::string::npos) {
      err.push_back(e.text);
    } else if (e.text.find(R"("type":"start")") == std::string::npos) {
      out.push_back(e.text);
    }
  }
  EXPECT_EQ(out,
            (std::vector<std::string>{R"({"message":"hi","type":"message"})",
                                      R"({"line":"with crlf","type":"stdout"})", "7",
                                      R"({"line":"last line without newline","type":"stdout"})"}));
  EXPECT_EQ(err, (std::vector<std::string>{R"({"line":"oops","type":"stderr"})",
                                           R"({"line":"{\"not\":\"parsed\"}","type":"stderr"})"}));
  EXPECT_EQ(order, (std::vector<std::string>{R"({"code":3,"type":"error"})", "status"}));
  EXPECT_FALSE(state_.is_running());
}

TEST_F(ScriptPatcherTest, EndEventFollowsTheExitCode) {
  struct Case {
    std::string body;
    std::string end;
  };
  const Case cases[] = {
      {"exit 0", R"({"code":0,"type":"done"})"},
      {"exit 1", R"({"code":1,"type":"error"})"},
      {"exit 2", R"({"code":2,"type":"error"})"},
      {"kill -TERM $$", R"({"code":143,"type":"error"})"},
  };
  for (const auto& c : cases) {
    app_ = std::make_shared<FakeAppHandle>();
    configure(write_patcher(c.body).string());
    ASSERT_TRUE(start_patch(app_, state_));
    ASSERT_TRUE(wait_for_end()) << c.body;
    auto texts = patch_event_texts();
    EXPECT_EQ(texts.back(), c.end) << c.body;
    EXPECT_EQ(app_->events().back().name, "status-update");
  }
}

TEST_F(ScriptPatcherTest, ArgumentsAndWorkingFolderReachTheChild) {
  configure(write_patcher(R"(pwd; for a in "$@"; do echo "$a"; done)").string(),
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

TEST_F(ScriptPatcherTest, BarePatcherNameRunsInTheLauncherFolder) {
  write_patcher("pwd", "bare-patcher");
  configure("bare-patcher");
  fs::path old = fs::current_path();
  fs::current_path(bin_dir());
  auto started = start_patch(app_, state_);
  fs::current_path(old);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(wait_for_end());
  ASSERT_TRUE(app_->wait_for_count(4, kRunLimit));
  auto texts = patch_event_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      Json{{"line", fs::canonical(bin_dir()).string()}, {"type", "stdout"}}.dump()),
            texts.end());
}

TEST_F(ScriptPatcherTest, InvalidUtf8EndsThatStreamOnly) {
  configure(write_patcher(R"(printf 'before\n\377bad\nafter\n'
printf 'err still relayed\n' >&2
exit 0)")
                .string());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  ASSERT_TRUE(app_->wait_for_event("patch-event", kRunLimit, 4));
  std::this_thread::sleep_for(200ms);  // room for a wrongly relayed "after" to show up
  auto texts = patch_event_texts();
  auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has(R"({"line":"before","type":"stdout"})"));
  EXPECT_TRUE(has(R"({"line":"err still relayed","type":"stderr"})"));
  EXPECT_FALSE(has(R"({"line":"after","type":"stdout"})"));
}

TEST_F(ScriptPatcherTest, PauseDuringARun) {
  configure(write_patcher("echo started; exec sleep 30").string());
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

TEST_F(ScriptPatcherTest, PauseWithoutARunDoesNotMarkTheNextRun) {
  auto paused = pause_patch(state_);
  ASSERT_TRUE(paused);
  EXPECT_FALSE(*paused);
  EXPECT_TRUE(state_.paused_flag->load());

  configure(write_patcher("exit 0").string());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(patch_event_texts().back(), R"({"code":0,"type":"done"})");
}

TEST_F(ScriptPatcherTest, RefusedStarts) {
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

TEST_F(ScriptPatcherTest, FailedEmitsDoNotStopTheRun) {
  // Each stream carries several pipes' worth of lines: a relay that stopped reading after the
  // first failed send would leave the child blocked on a full pipe, or end it with SIGPIPE
  // before it gets to write its marker.
  const fs::path marker = home_.root() / "finished";
  configure(write_patcher(R"(line=$(printf '%0120d' 0)
i=0
while [ $i -lt 2500 ]; do
  echo "out $i $line"
  echo "err $i $line" >&2
  i=$((i + 1))
done
echo done > ')" + marker.string() +
                          "'")
                .string());
  app_->fail_emits(true);
  ASSERT_TRUE(start_patch(app_, state_));
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (state_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(state_.is_running());
  EXPECT_TRUE(fs::exists(marker)) << "the patcher did not run to its end";
  std::this_thread::sleep_for(200ms);  // let the watcher finish its (failing) sends
}

}  // namespace
}  // namespace launcher
