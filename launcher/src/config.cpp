#include "config.h"

#include <array>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "json_record.h"
#include "platform/files.h"
#include "vantae/atomic_write.h"
#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigFolder = "QEL Vantae";
constexpr std::string_view kConfigFileName = "launcher.config.json";
constexpr std::string_view kBrokenSuffix = ".broken";

// Held while the settings file is read and while it is replaced. On Windows a file that is open
// cannot be renamed over, so a save that met the exit watcher's load would fail; within one
// launcher the two take turns instead.
std::mutex settings_file_mutex;

constexpr std::array<vantae::JsonMember, 9> kFields{{
    {"installDir"},
    {"gameExe"},
    {"testCenterExe"},
    {"settingsExe"},
    {"patcherPath"},
    {"server"},
    {"channel"},
    {"trustedPublicKey"},
    {"prune"},
}};
constexpr vantae::JsonRecordSpec kRecord{"struct LauncherConfig", kFields,
                                         /*sequence_form=*/true};

std::string exe_name(std::string_view stem) {
  return std::string(stem) + std::string(platform::executable_suffix());
}

// The settings in a file's text, or nullopt when the text does not hold them (not UTF-8, blank,
// not a `LauncherConfig`): the loader then uses the defaults.
std::optional<LauncherConfig> config_in_file_text(std::string text) {
  if (!vantae::is_valid_utf8(text) || vantae::is_blank_unicode(text)) return std::nullopt;
  auto config = config_from_text(text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

// A settings file that holds text but no settings was most likely broken by a hand edit; the
// player's values in it would be lost to the save that replaces it, so its bytes are kept beside
// it first (an older copy is replaced).
vantae::Result<void> keep_unreadable_settings(const fs::path& path) {
  auto text = platform::read_regular_file(path, kMaxSettingsFileBytes);
  if (!text || vantae::is_blank_unicode(*text) || config_in_file_text(*text)) return {};
  fs::path broken = path;
  broken += kBrokenSuffix;
  return vantae::write_atomic(broken, *text);
}

// The members as (key, JSON text) pairs in declared order, for both writers.
std::array<std::pair<std::string_view, std::string>, 9> members(const LauncherConfig& c) {
  return {{
      {kFields[0].key, json_quote(c.install_dir)},
      {kFields[1].key, json_quote(c.game_exe)},
      {kFields[2].key, json_quote(c.test_center_exe)},
      {kFields[3].key, json_quote(c.settings_exe)},
      {kFields[4].key, json_quote(c.patcher_path)},
      {kFields[5].key, json_quote(c.server)},
      {kFields[6].key, json_quote(c.channel)},
      {kFields[7].key, json_quote(c.trusted_public_key)},
      {kFields[8].key, c.prune ? "true" : "false"},
  }};
}

// The system error text alone: the settings dialog shows it as the reason of a failed save.
vantae::Error system_message(const vantae::Error& error) {
  if (error.os_error() != 0) return vantae::Error::from_os_error(error.os_error());
  return error;
}

}  // namespace

vantae::Result<fs::path> launcher_dir() {
  auto exe = platform::executable_path();
  if (!exe) return tl::unexpected(exe.error());
  if (!exe->has_relative_path()) return vantae::fail("current executable has no parent");
  return exe->parent_path();
}

vantae::Result<fs::path> default_patcher_path() {
  auto dir = launcher_dir();
  if (!dir) return tl::unexpected(dir.error());
  return *dir / exe_name("vantae-patcher");
}

std::string path_to_string(const fs::path& path) {
  return vantae::to_lossy_utf8(vantae::path_to_utf8(path));
}

vantae::Result<fs::path> config_file_path() {
  std::optional<fs::path> base;
  if (auto local = platform::environment_variable("LOCALAPPDATA")) {
    base = vantae::path_from_utf8(*local);
  } else if (auto xdg = platform::environment_variable("XDG_CONFIG_HOME")) {
    base = vantae::path_from_utf8(*xdg);
  } else if (auto home = platform::environment_variable("HOME")) {
    base = vantae::path_from_utf8(*home) / ".config";
  }
  auto dir = launcher_dir();
  if (!dir) return tl::unexpected(dir.error());
  if (!base) base = *dir;
  return *base / kConfigFolder / kConfigFileName;
}

vantae::Result<LauncherConfig> default_config() {
  auto dir = launcher_dir();
  if (!dir) return tl::unexpected(dir.error());
  auto patcher = default_patcher_path();
  if (!patcher) return tl::unexpected(patcher.error());
  LauncherConfig config;
  config.install_dir = path_to_string(*dir);
  config.game_exe = path_to_string(*dir / exe_name("QelVantae"));
  config.test_center_exe = path_to_string(*dir / exe_name("QelVantae_TC"));
  config.settings_exe = path_to_string(*dir / exe_name("QelSettings"));
  config.patcher_path = path_to_string(*patcher);
  config.server = VANTAE_DEFAULT_SERVER;
  config.channel = "live";
  config.trusted_public_key = VANTAE_DEFAULT_PUBLIC_KEY;
  config.prune = false;
  return config;
}

vantae::Result<LauncherConfig> load_config() {
  auto defaults = default_config();
  if (!defaults) return defaults;
  auto path = config_file_path();
  if (!path) return tl::unexpected(path.error());

  vantae::Result<std::string> text;
  {
    std::lock_guard lock(settings_file_mutex);
    text = platform::read_regular_file(*path, kMaxSettingsFileBytes);
  }
  auto config = config_in_file_text(std::move(text).value_or(std::string()));
  if (!config) return defaults;
  return normalize_config(std::move(*config));
}

vantae::Result<LauncherConfig> normalize_config(LauncherConfig config) {
  const std::string sep(1, fs::path::preferred_separator);
  const std::string marker = sep + "target" + sep + "release" + sep;
  if (config.patcher_path.find(marker) != std::string::npos) {
    auto patcher = default_patcher_path();
    if (!patcher) return tl::unexpected(patcher.error());
    config.patcher_path = path_to_string(*patcher);
  }
  return config;
}

vantae::Result<void> save_config(LauncherConfig config) {
  auto normalized = normalize_config(std::move(config));
  if (!normalized) return tl::unexpected(normalized.error());
  auto path = config_file_path();
  if (!path) return tl::unexpected(path.error());
  std::lock_guard lock(settings_file_mutex);
  if (auto kept = keep_unreadable_settings(*path); !kept) {
    return vantae::fail(system_message(kept.error()));
  }
  // Written beside the file and renamed over it, so a load running at the same moment (the
  // exit watcher's status report) sees either the old settings or the new ones.
  if (auto written = vantae::write_atomic(*path, config_to_pretty_json(*normalized)); !written) {
    return vantae::fail(system_message(written.error()));
  }
  return {};
}

vantae::Result<LauncherConfig> config_from_json(const nlohmann::json& value) {
  LauncherConfig config;
  std::string* const texts[] = {
      &config.install_dir,  &config.game_exe, &config.test_center_exe, &config.settings_exe,
      &config.patcher_path, &config.server,   &config.channel,         &config.trusted_public_key,
  };
  auto fault =
      vantae::read_json_record(value, kRecord, [&](std::size_t i, const nlohmann::json& member) {
        if (i < std::size(texts)) return vantae::read_json_string(member, *texts[i]);
        return vantae::read_json_bool(member, config.prune);
      });
  if (fault) return vantae::fail(std::move(*fault));
  return config;
}

vantae::Result<LauncherConfig> config_from_text(std::string_view text) {
  auto value = parse_record_text(text, kRecord);
  if (!value) return tl::unexpected(value.error());
  return config_from_json(*value);
}

std::string config_to_pretty_json(const LauncherConfig& config) {
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : members(config)) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += json_quote(key);
    out += ": ";
    out += value;
  }
  out += "\n}";
  return out;
}

std::string config_to_compact_json(const LauncherConfig& config) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members(config)) {
    if (!first) out += ',';
    first = false;
    out += json_quote(key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace launcher
