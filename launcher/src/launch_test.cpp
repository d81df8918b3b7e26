/*
 * Checks that each of the three program commands, given a configured path that does not exist,
 * fails with a message naming that command's own label and the path. A table pairs each command
 * with its label and with the config member it reads. The loop rewrites only that member before
 * each call, so a wrong label or a swapped member shows up as a mismatch.
 */
#include "launch.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config.h"
#include "settings_test_support.h"

namespace launcher {
namespace {

TEST(Launch, MissingProgramsNameTheirLabel) {
  testing::SettingsHome home;
  auto configure = [&](const std::function<void(LauncherConfig&)>& tweak) {
    LauncherConfig config = testing::sample_config(home.root());
    tweak(config);
    home.write(config_to_pretty_json(config));
  };
  struct Case {
    std::function<vantae::Result<bool>()> command;
    std::string label;
    // The pointer to member lets the one configure lambda set whichever field the case names.
    std::string LauncherConfig::*member;
  };
  const Case cases[] = {
      {play, "Game", &LauncherConfig::game_exe},
      {test_center, "Test Center", &LauncherConfig::test_center_exe},
      {settings_app, "Settings", &LauncherConfig::settings_exe},
  };
  const std::string missing = path_to_string(home.root() / "game dir" / "not here");
  for (const auto& c : cases) {
    configure([&](LauncherConfig& config) { config.*c.member = missing; });
    auto result = c.command();
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error().message(), c.label + " executable not found: " + missing);
  }
}

}  // namespace
}  // namespace launcher
