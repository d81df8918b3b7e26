#pragma once

// Test fixture for patch runs: settings in a temporary home, a fake app that records what the
// run sends, and the patch state.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "fake_shell.h"
#include "patch_runner.h"
#include "settings_test_support.h"

namespace launcher::testing {

inline constexpr auto kRunLimit = std::chrono::seconds(30);

/// One step of a fake patcher's script.
struct PatcherStep {
  enum class Kind {
    kOut,    ///< writes `text`'s bytes to standard output, unbuffered
    kErr,    ///< writes `text`'s bytes to standard error, unbuffered
    kTouch,  ///< creates the empty file at the UTF-8 path `text`
    kCwd,    ///< writes the current folder and a newline to standard output
    kExit,   ///< ends with exit code `code`
  };
  Kind kind;
  std::string text;
  int code = 0;
};

/// The steps, by kind.
inline PatcherStep to_stdout(std::string bytes) {
  return {PatcherStep::Kind::kOut, std::move(bytes)};
}
inline PatcherStep to_stderr(std::string bytes) {
  return {PatcherStep::Kind::kErr, std::move(bytes)};
}
inline PatcherStep touch(std::string path) { return {PatcherStep::Kind::kTouch, std::move(path)}; }
inline PatcherStep print_cwd() { return {PatcherStep::Kind::kCwd, {}}; }
inline PatcherStep exit_with(int code) { return {PatcherStep::Kind::kExit, {}, code}; }

/// A patch run's fixture; each system's tests give it their own child programs.
class PatchRunnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leave no child and no thread of this test behind for the next one.
    if (state_.is_running()) {
      (void)pause_patch(state_);
      app_->wait_for_event("status-update", kRunLimit);
    }
  }

  void configure(const std::string& patcher_path,
                 const std::function<void(LauncherConfig&)>& tweak = {}) {
    LauncherConfig config = sample_config(home_.root());
    config.patcher_path = patcher_path;
    config.trusted_public_key = "";
    config.prune = false;
    if (tweak) tweak(config);
    home_.write(config_to_pretty_json(config));
  }

  std::filesystem::path bin_dir() const { return home_.root() / "bin"; }

  /// A program in `bin_dir` that ends at once with exit code 0 (each system's test file
  /// defines it).
  std::string program_that_exits();

  /// A fake patcher in `bin_dir` named `name` (plus the system's program suffix) that runs
  /// `script` and then exits with 0 unless a step ended it; answers its path (each system's
  /// test file defines it: a shell script on POSIX, a scripted stand-in program on Windows).
  std::filesystem::path write_patcher(const std::vector<PatcherStep>& script,
                                      const std::string& name = "fake-patcher");

  bool wait_for_end() { return app_->wait_for_event("status-update", kRunLimit); }

  std::vector<std::string> patch_event_texts() const {
    std::vector<std::string> out;
    for (const auto& e : app_->events_named("patch-event")) out.push_back(e.text);
    return out;
  }

  SettingsHome home_;
  std::shared_ptr<shell::testing::FakeAppHandle> app_ =
      std::make_shared<shell::testing::FakeAppHandle>();
  PatchState state_;
};

}  // namespace launcher::testing
