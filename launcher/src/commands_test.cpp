/*
 * Exercises invoke_handler and command_thread through the fake shell. FakeApp routes each call
 * with the launcher's own placement, and the tests check the single answer each responder
 * received. The tests cover exact-name matching and save_config's argument errors. They also cover
 * the status report's shape and starting and pausing a real patcher. The rest check ordering
 * between queued and event-loop calls, a missing PatchState, and an allocation failure.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config.h"
#include "fake_shell.h"
#include "loopback.h"
#include "patch_runner.h"
#if !defined(_WIN32)
#include "planted_files_test_support.h"
#endif
#include "platform/files.h"
#include "settings_test_support.h"
#include "status.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::RawBytes;
using testing::sample_config;
using testing::SettingsHome;

// An application with the launcher's handler and state, and settings whose server refuses
// connections at once, so status reports return without waiting.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.handler = invoke_handler;
    // With command_thread as the placement, the two window commands run on the test thread and
    // every other call on the fake's command queue.
    app_.placement = command_thread;
    app_.state.manage(std::make_shared<PatchState>());
    config_ = sample_config(home_.root());
    config_.server = "http://127.0.0.1:1";
    ASSERT_TRUE(save_config(config_));
    // Keeps the settings file's exact bytes after this save, so later tests can prove a refused
    // save left it unchanged.
    saved_ = home_.read().value();
  }

  // Both helpers also expect exactly one answer of the right kind. A handler that answers twice,
  // or the wrong way, fails the test.
  static std::string rejection(const shell::testing::CallResult& result) {
    EXPECT_EQ(result.answers, 1);
    EXPECT_FALSE(result.resolved);
    if (!result.rejected || !result.rejected->is_string()) return "<not a rejected string>";
    return result.rejected->get<std::string>();
  }
  static std::string resolution(const shell::testing::CallResult& result) {
    EXPECT_EQ(result.answers, 1);
    // The streamed dump is only evaluated when the expectation fails, that is, when a rejection
    // exists.
    EXPECT_FALSE(result.rejected) << result.rejected->dump();
    return result.resolved.value_or("<not resolved>");
  }

  SettingsHome home_;
  shell::testing::FakeApp app_;
  LauncherConfig config_;
  std::string saved_;
};

TEST_F(Commands, RecognisesOnlyExactNames) {
  for (const std::string name :
       {"GET_STATUS", "get_status ", " get_status", "getStatus", "Play", "", "get_status\n"}) {
    // Case, whitespace, camelCase, empty and trailing-newline variants must all fall through to
    // the shell's not-found rejection.
    EXPECT_EQ(rejection(app_.call(name)), "Command " + name + " not found") << name;
  }
  // Each of these answers through its body: recognised, whatever the outcome.
  for (const std::string name :
       {"get_status", "save_config", "start_patch", "pause_patch", "play", "test_center",
        "settings_app", "minimize_window", "close_window"}) {
    shell::testing::FakeResponder responder;
    // Called directly rather than through app_ so the return value can be checked. The real bodies
    // run, so a command may fail here and still count as its one answer.
    shell::Invocation invocation{name,     Json::object(), app_.window,
                                 app_.app, app_.state,     responder};
    EXPECT_TRUE(invoke_handler(invocation)) << name;
    EXPECT_EQ(responder.answers(), 1) << name;
  }
}

TEST_F(Commands, GetStatusAnswersTheReport) {
  // The transfer error names how long the refused connection took, which differs between calls.
  const auto without_timing = [](const std::string& report) {
    // Replaces the millisecond count with "_" so reports from separate calls compare equal.
    return std::regex_replace(report, std::regex(" after [0-9]+ ms"), " after _ ms");
  };
  const std::string answer = resolution(app_.call("get_status"));
  // The report opens with the saved config in compact form and, with no run started, ends with
  // patching false.
  EXPECT_TRUE(answer.starts_with("{\"config\":" + config_to_compact_json(config_) + ",\"state\":"))
      << answer;
  EXPECT_TRUE(answer.ends_with(",\"patching\":false}")) << answer;
  // The refused server's error appears in the report, naming the channel URL that was tried.
  EXPECT_NE(answer.find("\"error\":\"http://127.0.0.1:1/channels/beta.json: "), std::string::npos);
  // get_status reads no arguments, so even a "config" key leaves the report unchanged.
  EXPECT_EQ(
      without_timing(resolution(app_.call("get_status", Json{{"config", 5}, {"x", nullptr}}))),
      without_timing(answer))
      << "arguments it does not ask for are ignored";
}

TEST_F(Commands, SaveConfigRefusesUnreadableArguments) {
  const std::string prefix = "invalid args `config` for command `save_config`: ";
  Json no_prune = Json::parse(config_to_compact_json(config_));
  no_prune.erase("prune");
  // Each case pairs arguments with the cause expected after the prefix. The causes are a bytes
  // payload, a missing key, a missing field and a wrong type. Keys are case-sensitive, so "Config"
  // counts as missing.
  const std::vector<std::pair<std::variant<Json, RawBytes>, std::string>> cases = {
      {RawBytes{'{', '}'},
       "command save_config expected a value for key config but the IPC call used a bytes "
       "payload"},
      {Json::object(), "command save_config missing required key config"},
      {Json::array({1}), "command save_config missing required key config"},
      {Json{{"Config", Json::parse(config_to_compact_json(config_))}},
       "command save_config missing required key config"},
      {Json{{"config", no_prune}}, "missing field `prune`"},
      {Json{{"config", 5}}, "invalid type: integer `5`, expected struct LauncherConfig"},
  };
  for (const auto& [arguments, cause] : cases) {
    EXPECT_EQ(rejection(app_.call("save_config", arguments)), prefix + cause);
    // Every case fails before save_config runs, so the file's bytes still equal saved_.
    EXPECT_EQ(home_.read().value(), saved_) << "the settings file is not touched";
  }
}

TEST_F(Commands, SaveConfigWritesAndAnswersTheNewReport) {
  LauncherConfig edited = config_;
  edited.channel = "live";
  edited.trusted_public_key = "";
  // normalize_config replaces a patcher path containing target/release with default_patcher_path.
  // So the stored config differs from the edited one only in patcher_path.
  edited.patcher_path =
      path_to_string(fs::path("/src/launcher/target/release/vantae-patcher").make_preferred());
  const std::string answer = resolution(
      app_.call("save_config", Json{{"config", Json::parse(config_to_compact_json(edited))}}));
  LauncherConfig expected = edited;
  expected.patcher_path = path_to_string(default_patcher_path().value());
  EXPECT_EQ(load_config().value(), expected);
  EXPECT_TRUE(answer.starts_with("{\"config\":" + config_to_compact_json(expected) + ","))
      << answer;

  // The array form is a LauncherConfig too.
  Json array = Json::array({config_.install_dir, config_.game_exe, config_.test_center_exe,
                            config_.settings_exe, config_.patcher_path, config_.server, "x",
                            config_.trusted_public_key, false});
  resolution(app_.call("save_config", Json{{"config", array}}));
  EXPECT_EQ(load_config().value().channel, "x");
}

TEST_F(Commands, AnswersTheBodiesResults) {
  // No run is active, so pause answers false. Each launcher command rejects with the path from the
  // sample config.
  EXPECT_EQ(resolution(app_.call("pause_patch")), "false");
  EXPECT_EQ(rejection(app_.call("start_patch")), "Patcher not found: " + config_.patcher_path);
  EXPECT_EQ(rejection(app_.call("play")), "Game executable not found: " + config_.game_exe);
  EXPECT_EQ(rejection(app_.call("test_center")),
            "Test Center executable not found: " + config_.test_center_exe);
  EXPECT_EQ(rejection(app_.call("settings_app")),
            "Settings executable not found: " + config_.settings_exe);

  // Both window commands run on this thread, where the FakeWindow was created, so both requests
  // are counted.
  EXPECT_EQ(resolution(app_.call("minimize_window")), "null");
  EXPECT_EQ(resolution(app_.call("close_window")), "null");
  EXPECT_EQ(app_.window.minimize_calls(), 1);
  EXPECT_EQ(app_.window.close_calls(), 1);
  // After fail_with, the window's message comes back unchanged as the rejection text.
  app_.window.fail_with("the event loop is gone");
  EXPECT_EQ(rejection(app_.call("minimize_window")), "the event loop is gone");
  EXPECT_EQ(rejection(app_.call("close_window")), "the event loop is gone");
}

using vantae::testing::SilentListener;

// The real patcher: the build puts it beside the test program on Windows; on Linux it is the
// tree's own.
std::string real_patcher() {
  // default_patcher_path is the running test program's directory joined with the patcher's
  // executable name.
  const fs::path beside = default_patcher_path().value();
  return platform::path_exists(beside) ? path_to_string(beside) : std::string(VANTAE_PATCHER_BIN);
}

// The patcher waits on a server that never answers, so the run lasts until it is paused.
TEST_F(Commands, StartPatchAnswersTrueAndPauseStopsTheRun) {
  SilentListener silent;
  EXPECT_TRUE(silent.listening()) << "no loopback listener";
  config_.patcher_path = real_patcher();
  config_.server = silent.url();
  fs::create_directories(config_.install_dir);
  ASSERT_TRUE(save_config(config_));

  EXPECT_EQ(resolution(app_.call("start_patch")), "true");
  const std::string during = resolution(app_.call("get_status"));
  EXPECT_TRUE(during.ends_with(",\"patching\":true}")) << during;
  // A second start while the first run is active is refused.
  EXPECT_EQ(rejection(app_.call("start_patch")), "Patch already running");
  EXPECT_EQ(resolution(app_.call("pause_patch")), "true");
  // The paused run is expected to emit a status-update event within 20 seconds.
  EXPECT_TRUE(app_.app->wait_for_event("status-update", std::chrono::seconds(20)));
}

TEST_F(Commands, CallsWaitInOrderBehindAStatusWhileWindowCommandsAnswerAtOnce) {
  SilentListener silent;
  EXPECT_TRUE(silent.listening()) << "no loopback listener";
  config_.server = silent.url();
  ASSERT_TRUE(save_config(config_));

  // get_status waits on the silent server, so pause_patch and the unknown name queue behind it on
  // the command thread. Meanwhile the two window commands run at once on this thread.
  const auto sent = std::chrono::steady_clock::now();
  auto status = app_.send("get_status");
  auto pause = app_.send("pause_patch");
  auto unknown = app_.send("getStatus");
  EXPECT_EQ(resolution(app_.call("minimize_window")), "null");
  EXPECT_EQ(resolution(app_.call("close_window")), "null");
  EXPECT_EQ(app_.window.minimize_calls(), 1);
  EXPECT_EQ(app_.window.close_calls(), 1);
  // No answer yet for the status shows the window commands did not wait behind it.
  EXPECT_EQ(status->answers(), 0) << "the window commands waited for the status";

  // The unknown name was queued last, so once it is answered the two calls ahead of it must have
  // answered too.
  ASSERT_TRUE(unknown->wait_for_answer(std::chrono::seconds(30)));
  ASSERT_TRUE(status->answered_at() && pause->answered_at()) << "answered out of order";
  // At least four seconds shows the report waited on the unanswering server rather than returning
  // at once.
  EXPECT_GE(*status->answered_at() - sent, std::chrono::seconds(4))
      << "the status did not wait for the server";
  // The answer times follow the send order, because the queue runs calls one after another.
  EXPECT_LE(*status->answered_at(), *pause->answered_at());
  EXPECT_LE(*pause->answered_at(), *unknown->answered_at());
  ASSERT_TRUE(status->resolved());
  EXPECT_TRUE(status->resolved()->ends_with(",\"patching\":false}")) << *status->resolved();
  EXPECT_EQ(pause->resolved(), "false");
  EXPECT_EQ(unknown->rejected(), Json("Command getStatus not found"));
}

TEST_F(Commands, RejectsWhenThePatchStateWasNeverRegistered) {
  // A bare FakeApp has no PatchState registered and an empty placement, so the call runs on the
  // command thread and reaches the registration check.
  shell::testing::FakeApp bare;
  bare.handler = invoke_handler;
  EXPECT_NE(rejection(bare.call("get_status")).find("PatchState"), std::string::npos);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers' allocators end the program on a failed allocation instead of throwing.)
TEST_F(Commands, AnAllocationFailureIsTheCommandsErrorAndTheLauncherGoesOn) {
  // A state file whose one long member takes more memory to read than the command may have.
  const fs::path state = fs::path(config_.install_dir) / ".vantae-patch" / "state.json";
  fs::create_directories(state.parent_path());
  {
    std::ofstream out(state, std::ios::binary);
    out << R"({"channel":"beta","version":"1","note":")";
    // One chunk is 1 << 20 = 1,048,576 bytes, so the 64 chunks give the note member 64 MiB of 'x'.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) out << chunk;
    out << "\"}";
  }
  shell::testing::FakeResponder responder;
  shell::Invocation invocation{"get_status", Json::object(), app_.window,
                               app_.app,     app_.state,     responder};
  {
    // Caps the address space at 96 << 20 bytes (96 MiB) only while the handler runs. The limit is
    // lifted when the block ends, before the second call.
    const testing::AddressSpaceLimit limit(std::uint64_t{96} << 20);
    EXPECT_TRUE(invoke_handler(invocation));
  }
  EXPECT_EQ(responder.answers(), 1);
  // The handler still returns true and answers once, with kOutOfMemoryMessage as the rejection.
  EXPECT_EQ(responder.rejected().value_or(Json()), Json("out of memory"));
  // With the memory back, the same call answers the report.
  const std::string answer = resolution(app_.call("get_status"));
  // The report's state holds only channel and version; the long note does not appear in it.
  EXPECT_NE(answer.find(R"("state":{"channel":"beta","version":"1"})"), std::string::npos);
}
#endif

}  // namespace
}  // namespace launcher
