#pragma once

// Test fixture for patch runs: settings in a temporary home, a fake app that records what the
// run sends, and the patch state.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "fake_shell.h"
#include "patch_runner.h"
#include "settings_test_support.h"

namespace launcher::testing {

inline constexpr auto kRunLimit = std::chrono::seconds(30);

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
