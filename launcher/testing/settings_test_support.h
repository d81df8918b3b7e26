#pragma once

// Test helpers: an environment-variable guard, and a settings home that points
// `config_file_path` into a temporary folder for the length of a test.

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace launcher::testing {

/// Sets or unsets environment variables and puts back their old values on destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      (void)platform::set_environment_variable(it->first, it->second);
    }
  }

  /// Sets `name` to `value`, or unsets it for nullopt.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::environment_variable(name));
    (void)platform::set_environment_variable(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Points the settings file into a temporary folder: LOCALAPPDATA unset, XDG_CONFIG_HOME set.
class SettingsHome {
 public:
  SettingsHome() {
    env_.set("LOCALAPPDATA", std::nullopt);
    env_.set("XDG_CONFIG_HOME", path_to_string(dir_.path()));
  }

  [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path file() const {
    return dir_.path() / "QEL Vantae" / "launcher.config.json";
  }
  /// Writes `text` as the settings file, creating its folder.
  void write(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  /// The settings file's content, or nullopt when there is none.
  [[nodiscard]] std::optional<std::string> read() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  vantae::testing::TempDir dir_{"vantae-settings-"};
  EnvGuard env_;
};

/// A complete settings record with recognisable values, rooted at `root`.
inline LauncherConfig sample_config(const std::filesystem::path& root) {
  LauncherConfig config;
  config.install_dir = path_to_string(root / "game");
  config.game_exe = path_to_string(root / "game" / "QelVantae");
  config.test_center_exe = path_to_string(root / "game" / "QelVantae_TC");
  config.settings_exe = path_to_string(root / "game" / "QelSettings");
  config.patcher_path = path_to_string(root / "bin" / "vantae-patcher");
  config.server = "http://127.0.0.1:9";
  config.channel = "beta";
  config.trusted_public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  config.prune = true;
  return config;
}

}  // namespace launcher::testing
