#pragma once

// The launcher's settings: the record, its two JSON forms and strict reader, the rule that finds
// `launcher.config.json`, the defaults, loading with its fall-back and saving. Nothing is kept in
// memory: every operation loads the file afresh.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantae/error.h"

namespace launcher {

/// The user's settings, members in their declared (and written) order.
struct LauncherConfig {
  std::string install_dir;         ///< "installDir"
  std::string game_exe;            ///< "gameExe"
  std::string test_center_exe;     ///< "testCenterExe"
  std::string settings_exe;        ///< "settingsExe"
  std::string patcher_path;        ///< "patcherPath"
  std::string server;              ///< "server"
  std::string channel;             ///< "channel"
  std::string trusted_public_key;  ///< "trustedPublicKey"
  bool prune = false;              ///< "prune"

  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

/// The folder that holds the running launcher program. Fails with the system's message when the
/// program's path cannot be determined, or "current executable has no parent".
vantae::Result<std::filesystem::path> launcher_dir();

/// The launcher folder joined with the patcher's program name ("vantae-patcher", plus ".exe"
/// on Windows).
vantae::Result<std::filesystem::path> default_patcher_path();

/// `path` as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_string(const std::filesystem::path& path);

/// The settings file: base/"QEL Vantae"/"launcher.config.json", the base being $LOCALAPPDATA,
/// else $XDG_CONFIG_HOME, else $HOME/.config, else the launcher folder. A variable that is set
/// but empty counts as set (the path is then relative). Fails when `launcher_dir` fails.
vantae::Result<std::filesystem::path> config_file_path();

/// The built-in settings, with every path beside the launcher.
vantae::Result<LauncherConfig> default_config();

/// The longest settings file that is read: a real one holds nine short texts, under 4 KiB, and
/// even eight paths at the system's longest (32,767 UTF-16 units, three UTF-8 bytes each) stay
/// under it. A longer file, like anything at the name that is not a regular file (a pipe, a
/// device), is an unreadable one.
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{1} << 20;

/// The settings from the file, normalised; the defaults as a whole when the file is missing,
/// unreadable (not a regular file, longer than `kMaxSettingsFileBytes`), not UTF-8, blank or
/// not a `LauncherConfig`. Never writes the file.
vantae::Result<LauncherConfig> load_config();

/// `config` with a `patcherPath` that points into a build output folder
/// ("<sep>target<sep>release<sep>") replaced by `default_patcher_path`.
vantae::Result<LauncherConfig> normalize_config(LauncherConfig config);

/// Normalises `config` and replaces the settings file with it in the file form, through a
/// temporary file in the same folder, so a reader never sees a partial file.
vantae::Result<void> save_config(LauncherConfig config);

/// Reads a JSON value (an object of the nine keys or an array of the nine values) as a
/// `LauncherConfig`; the error is the reader's message ("missing field `prune`", ...).
vantae::Result<LauncherConfig> config_from_json(const nlohmann::json& value);

/// Reads JSON text as a `LauncherConfig`: as `config_from_json`, and also refusing a repeated
/// key ("duplicate field `{}`"), a byte-order mark and "trailing characters".
vantae::Result<LauncherConfig> config_from_text(std::string_view text);

/// The file form: one member per line, indented by two spaces, no line break after "}".
std::string config_to_pretty_json(const LauncherConfig& config);

/// The compact form: the members in declared order without white space.
std::string config_to_compact_json(const LauncherConfig& config);

}  // namespace launcher
