// Patch runs on Windows: the real patcher (copied beside the test program by the build) against
// a loopback patch server, the platform's argument echo where the command line itself is
// checked, and the scripted stand-in as the fake patcher of the shared relay tests.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_server.h"
#include "loopback.h"
#include "patch_runner_test_support.h"
#include "vantae/error.h"
#include "vantae/path_utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing::kRunLimit;
using namespace std::chrono_literals;

constexpr const char* kEmptyManifest =
    R"({"schema":1,"app_id":"qel","channel":"beta","version":"1.0.0",)"
    R"("created_unix":1700000000,"files":{}})";

}  // namespace

std::string testing::PatchRunnerTest::program_that_exits() {
  fs::create_directories(bin_dir());
  const fs::path path = bin_dir() / "exits.exe";
  fs::copy_file(launcher_dir().value() / "vantae-stand-in-echo-args.exe", path,
                fs::copy_options::overwrite_existing);
  return path_to_string(path);
}

namespace {

// Bytes as one script line's C-escaped text: backslash and anything outside printable ASCII as
// \xHH, so that line ends stay inside the step.
std::string script_text(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

// A copy of the scripted stand-in with the script beside it, where the copy looks for it.
fs::path testing::PatchRunnerTest::write_patcher(const std::vector<testing::PatcherStep>& script,
                                                 const std::string& name) {
  fs::create_directories(bin_dir());
  const fs::path path = bin_dir() / (name + ".exe");
  fs::copy_file(launcher_dir().value() / "vantae-stand-in-scripted-patcher.exe", path,
                fs::copy_options::overwrite_existing);
  std::string text;
  for (const auto& step : script) {
    switch (step.kind) {
      case testing::PatcherStep::Kind::kOut:
        text += "out " + script_text(step.text) + "\n";
        break;
      case testing::PatcherStep::Kind::kErr:
        text += "err " + script_text(step.text) + "\n";
        break;
      case testing::PatcherStep::Kind::kTouch:
        text += "touch " + step.text + "\n";
        break;
      case testing::PatcherStep::Kind::kCwd:
        text += "cwd\n";
        break;
      case testing::PatcherStep::Kind::kExit:
        text += "exit " + std::to_string(step.code) + "\n";
        break;
    }
  }
  fs::path script_path = path;
  script_path += ".script";
  std::ofstream(script_path, std::ios::binary) << text;
  return path;
}

namespace {

class RealPatcherTest : public testing::PatchRunnerTest {
 protected:
  // The patcher that the build put beside the test program: the launcher's own default.
  static std::string patcher() { return path_to_string(default_patcher_path().value()); }

  static std::string stand_in(const std::string& name) {
    return path_to_string(launcher_dir().value() / ("vantae-stand-in-" + name + ".exe"));
  }

  void configure_server(const std::string& server) {
    configure(patcher(), [&](LauncherConfig& c) { c.server = server; });
  }

  // The payloads of the patch events after "start", in their order.
  std::vector<Json> relayed() const {
    std::vector<Json> out;
    for (const auto& e : app_->events_named("patch-event")) out.push_back(e.payload);
    if (!out.empty()) out.erase(out.begin());
    return out;
  }
};

TEST_F(RealPatcherTest, RelaysTheRunThenDoneThenTheStatus) {
  vantae::testing::FaultServer server;
  server.set("/channels/beta.json", {.body = kEmptyManifest});
  configure_server(server.url());
  auto started = start_patch(app_, state_);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(wait_for_end());

  std::vector<std::string> types;
  for (const Json& payload : relayed()) types.push_back(payload.value("type", "?"));
  ASSERT_FALSE(types.empty());
  EXPECT_NE(std::find(types.begin(), types.end(), "manifest"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "complete"), types.end());
  EXPECT_EQ(patch_event_texts().back(), R"({"code":0,"type":"done"})");
  // The patcher's request, then the update check of the status sent at the end.
  EXPECT_EQ(server.requested_paths(),
            (std::vector<std::string>{"/channels/beta.json", "/channels/beta.json"}));

  // The status sent at the end already holds what the run wrote.
  const auto statuses = app_->events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload["patching"], false);
  EXPECT_EQ(statuses[0].payload["state"]["version"], "1.0.0");
  EXPECT_EQ(app_->events().back().name, "status-update");
  EXPECT_FALSE(state_.is_running());
}

TEST_F(RealPatcherTest, AFailedRunEndsWithItsCodeAfterItsErrorLines) {
  vantae::testing::FaultServer server;  // nothing served: the manifest is a 404
  configure_server(server.url());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  const auto texts = patch_event_texts();
  EXPECT_EQ(texts.back(), R"({"code":1,"type":"error"})");
  ASSERT_TRUE(app_->wait_until(
      [](const std::vector<shell::testing::EmittedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
          return e.text.find(R"("type":"stderr")") != std::string::npos;
        });
      },
      kRunLimit))
      << "the patcher's error line was not relayed";
}

TEST_F(RealPatcherTest, PauseEndsARunThatWaitsOnTheServer) {
  const vantae::testing::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  configure_server(silent.url());
  ASSERT_TRUE(start_patch(app_, state_));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(state_.is_running());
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
  EXPECT_FALSE(state_.is_running());
  EXPECT_FALSE(state_.paused_flag->load());
}

TEST_F(RealPatcherTest, PauseWithoutARunDoesNotMarkTheNextRun) {
  ASSERT_FALSE(pause_patch(state_).value());
  vantae::testing::FaultServer server;
  configure_server(server.url());
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(patch_event_texts().back(), R"({"code":1,"type":"error"})");
}

// The argument echo prints how it was started as one JSON line, which the relay passes on as
// an object.
TEST_F(RealPatcherTest, ArgumentsAndWorkingFolderReachTheChild) {
  fs::create_directories(bin_dir());
  const fs::path echo = bin_dir() / "echo patcher.exe";
  fs::copy_file(vantae::path_from_utf8(stand_in("echo-args")), echo);
  configure(path_to_string(echo), [](LauncherConfig& c) {
    c.install_dir = "relative game";
    c.trusted_public_key = " KEY= ";
    c.prune = true;
  });
  ASSERT_TRUE(start_patch(app_, state_));
  ASSERT_TRUE(wait_for_end());
  ASSERT_TRUE(app_->wait_for_count(4, kRunLimit));  // start, the report, end, status
  const auto payloads = relayed();
  ASSERT_FALSE(payloads.empty());
  const Json& report = payloads.front();
  ASSERT_TRUE(report.contains("argv")) << report.dump();
  const std::vector<std::string> expected{
      path_to_string(echo),   "--install-dir", "relative game", "--server",
      "http://127.0.0.1:9",   "--channel",     "beta",          "--json-progress",
      "--trusted-public-key", "KEY=",          "--prune"};
  EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(fs::equivalent(vantae::path_from_utf8(report["cwd"].get<std::string>()), bin_dir()),
            true)
      << report["cwd"];
  EXPECT_EQ(patch_event_texts().back(), R"({"code":0,"type":"done"})");
}

TEST_F(RealPatcherTest, RefusedStarts) {
  const std::string missing = path_to_string(bin_dir() / "nowhere.exe");
  configure(missing);
  auto refused = start_patch(app_, state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Patcher not found: " + missing);
  EXPECT_TRUE(app_->events().empty());

  // A folder passes the existence check but cannot be started.
  fs::create_directories(bin_dir());
  configure(path_to_string(bin_dir()));
  refused = start_patch(app_, state_);
  ASSERT_FALSE(refused);
  // Windows refuses a folder as a program with ERROR_ACCESS_DENIED, Wine with
  // ERROR_INVALID_HANDLE.
  const std::string message = refused.error().message();
  EXPECT_TRUE(message == vantae::os_error_text(ERROR_ACCESS_DENIED) ||
              message == vantae::os_error_text(ERROR_INVALID_HANDLE))
      << message;
  EXPECT_FALSE(state_.is_running());
  std::this_thread::sleep_for(300ms);  // no watcher: no end event may follow
  EXPECT_EQ(patch_event_texts(),
            (std::vector<std::string>{R"({"line":"Starting beta","type":"start"})"}));
}

}  // namespace
}  // namespace launcher
