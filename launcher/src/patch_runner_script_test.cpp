// Patch runs with a fake patcher that writes what its script says: the relay's handling of
// lines, streams and exit codes, the same on every system. Each system's test file makes the
// fake patcher its own way (see `PatchRunnerTest::write_patcher`).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "patch_runner_test_support.h"
#include "vantae/path_utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::testing::EmittedEvent;
using shell::testing::FakeAppHandle;
using testing::exit_with;
using testing::kRunLimit;
using testing::print_cwd;
using testing::to_stderr;
using testing::to_stdout;
using testing::touch;
using namespace std::chrono_literals;

using ScriptedPatcherTest = testing::PatchRunnerTest;

TEST_F(ScriptedPatcherTest, RelaysBothStreamsThenEndEventThenStatus) {
  configure(path_to_string(write_patcher({
      to_stdout(R"({"type":"message","message":"hi"})"
                "\n"),
      to_stdout("with crlf\r\n"),
      to_stdout("\n   \n"),
      to_stdout("7\n"),
      to_stderr("oops\n"),
      to_stderr(R"({"not":"parsed"})"
                "\n"),
      to_stdout("last line without newline"),
      exit_with(3),
  })));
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

TEST_F(ScriptedPatcherTest, EndEventFollowsTheExitCode) {
  struct Case {
    int code;
    std::string end;
  };
  const Case cases[] = {
      {0, R"({"code":0,"type":"done"})"},
      {1, R"({"code":1,"type":"error"})"},
      {2, R"({"code":2,"type":"error"})"},
  };
  for (const auto& c : cases) {
    app_ = std::make_shared<FakeAppHandle>();
    configure(path_to_string(write_patcher({exit_with(c.code)})));
    ASSERT_TRUE(start_patch(app_, state_));
    ASSERT_TRUE(wait_for_end()) << c.code;
    auto texts = patch_event_texts();
    EXPECT_EQ(texts.back(), c.end) << c.code;
    EXPECT_EQ(app_->events().back().name, "status-update");
  }
}

TEST_F(ScriptedPatcherTest, BarePatcherNameRunsInTheLauncherFolder) {
  const fs::path patcher = write_patcher({print_cwd()}, "bare-patcher");
  configure(path_to_string(patcher.filename()));
  fs::path old = fs::current_path();
  fs::current_path(bin_dir());
  auto started = start_patch(app_, state_);
  fs::current_path(old);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(wait_for_end());
  ASSERT_TRUE(app_->wait_for_count(4, kRunLimit));
  // The child's own spelling of the folder (a drive letter's case, a link) need not be ours.
  std::vector<std::string> lines;
  bool in_bin_dir = false;
  for (const auto& e : app_->events_named("patch-event")) {
    if (!e.payload.is_object() || e.payload.value("type", "") != "stdout") continue;
    const std::string line = e.payload["line"];
    lines.push_back(line);
    std::error_code ec;
    in_bin_dir = in_bin_dir || fs::equivalent(vantae::path_from_utf8(line), bin_dir(), ec);
  }
  EXPECT_TRUE(in_bin_dir) << ::testing::PrintToString(lines);
}

TEST_F(ScriptedPatcherTest, InvalidUtf8EndsThatStreamOnly) {
  configure(path_to_string(write_patcher({
      to_stdout("before\n\377bad\nafter\n"),
      to_stderr("err still relayed\n"),
      exit_with(0),
  })));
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

TEST_F(ScriptedPatcherTest, FailedEmitsDoNotStopTheRun) {
  // Each stream carries several pipes' worth of lines: a relay that stopped reading after the
  // first failed send would leave the child blocked on a full pipe, or end it with a failed
  // write, before it gets to write its marker.
  const fs::path marker = home_.root() / "finished";
  const std::string padding(120, '0');
  std::vector<testing::PatcherStep> script;
  for (int i = 0; i < 2500; ++i) {
    script.push_back(to_stdout("out " + std::to_string(i) + " " + padding + "\n"));
    script.push_back(to_stderr("err " + std::to_string(i) + " " + padding + "\n"));
  }
  script.push_back(touch(path_to_string(marker)));
  configure(path_to_string(write_patcher(script)));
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

TEST_F(ScriptedPatcherTest, ALineLongerThanTheBoundIsCutAndMarked) {
  const std::size_t bound = kMaxRelayLine;
  const std::string json_head = R"({"message":")";
  const std::string json_line = json_head + std::string(bound - json_head.size() - 2, 'b') + "\"}";
  const auto text_event = [](const std::string& line, const char* type) {
    return R"({"line":")" + line + R"(","type":")" + type + "\"}";
  };
  const auto cut = [&](char c, std::size_t kept) {
    return std::string(kept, c) + std::string(kCutLineMarker);
  };
  configure(path_to_string(write_patcher({
      to_stdout(std::string(bound, 'a') + "\n"),
      to_stdout(json_line + "\n"),
      to_stdout(std::string(bound, 'c') + "\r\n"),
      to_stdout(std::string(bound + 1, 'd') + "\n"),
      to_stdout("after a cut\n"),
      // A two-byte character across the bound: the cut keeps whole characters only.
      to_stdout(std::string(bound - 1, 'e') + "\xC3\xA9rest\n"),
      to_stdout(std::string(3 * bound, 'f') + "\n" + R"({"type":"next"})" + "\n"),
      to_stderr(std::string(bound + 5, 'h') + "\n" + "short\n"),
      to_stdout(std::string(2 * bound, 'g')),
      exit_with(0),
  })));
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  const auto relayed = [](const std::vector<EmittedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name != "patch-event" || e.payload.contains("code") ||
          e.text.find(R"("type":"start")") != std::string::npos) {
        continue;
      }
      out.push_back(e.text);
    }
    return out;
  };
  ASSERT_TRUE(app_->wait_until(
      [&](const std::vector<EmittedEvent>& events) { return relayed(events).size() >= 11; },
      kRunLimit));
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (const std::string& text : relayed(app_->events())) {
    (text.find(R"("type":"stderr")") != std::string::npos ? err : out).push_back(text);
  }
  const std::vector<std::string> expected_out = {
      text_event(std::string(bound, 'a'), "stdout"),  // at the bound: whole
      json_line,                                      // at the bound: the value, byte for byte
      text_event(std::string(bound, 'c'), "stdout"),
      text_event(cut('d', bound), "stdout"),
      text_event("after a cut", "stdout"),
      text_event(cut('e', bound - 1), "stdout"),
      text_event(cut('f', bound), "stdout"),
      R"({"type":"next"})",
      text_event(cut('g', bound), "stdout"),  // the last line, ended by the end of the stream
  };
  const std::vector<std::string> expected_err = {
      text_event(cut('h', bound), "stderr"),
      text_event("short", "stderr"),
  };
  // Compared whole, reported short: the lines are a megabyte each.
  const auto summary = [](const std::vector<std::string>& texts) {
    std::string lines;
    for (const auto& t : texts) {
      lines += std::to_string(t.size()) + ":" + t.substr(0, 24) + "..." +
               t.substr(t.size() - std::min<std::size_t>(t.size(), 48)) + "\n";
    }
    return lines;
  };
  EXPECT_TRUE(out == expected_out) << summary(out) << "expected\n" << summary(expected_out);
  EXPECT_TRUE(err == expected_err) << summary(err) << "expected\n" << summary(expected_err);
}

}  // namespace
}  // namespace launcher
