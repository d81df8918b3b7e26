#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantae/name_rules.h"

namespace vantae {

/// Tool and state folders that the prune never touches, nor anything beneath them.
inline constexpr std::array<std::string_view, 6> kExcludedNames = {
    ".git", "target", ".DS_Store", "node_modules", ".vantae-patch", ".vantae-launcher",
};

/// Program files of the launcher and the patcher: the Windows names, and the names the two
/// programs carry on POSIX systems.
inline constexpr std::array<std::string_view, 6> kLauncherFileNames = {
    "launcher.dat",       "vantae-bootstrap.exe", "VantaeLauncher.exe",
    "vantae-patcher.exe", "VantaeLauncher",       "vantae-patcher",
};

/// Files and folders that hold the player's own data.
inline constexpr std::array<std::string_view, 7> kUserDataNames = {
    ".lock",
    "ui.log",
    "profiles",
    "custom.cfg",
    "options.cfg",
    "launcher-log.txt",
    "local_machine_options.iff",
};

/// The suffix of every part file of a download.
inline constexpr std::string_view kPartFileSuffix = ".part";

/// The components of the path text `text` (UTF-8 or, on POSIX, any bytes) split as the system of
/// `rules` splits it. Under `kPosix`: the root as "/", then the names between the "/". Under
/// `kWindows`, where "\" and "/" both separate: first a drive ("C:") or share ("\\srv\share",
/// as written) prefix, then the root as "\", then the names. Either way "." inside the path and
/// doubled separators are dropped (a leading "." stays) and invalid UTF-8 becomes U+FFFD, so such
/// a component never equals a listed name.
std::vector<std::string> path_text_components(std::string_view text, NameRules rules);

/// `path_text_components` of `path` under the host's rules.
std::vector<std::string> path_components(const std::filesystem::path& path);

/// True when any component of `path` equals a name of `kExcludedNames` (byte for byte).
bool is_excluded_path(const std::filesystem::path& path);
/// True when any component of `path` equals a name of `kLauncherFileNames` (byte for byte).
bool is_launcher_file(const std::filesystem::path& path);
/// True when any component of `path` equals a name of `kUserDataNames` (byte for byte).
bool is_user_data_path(const std::filesystem::path& path);
/// True when the path has a final name that is valid UTF-8 and ends with ".part" (lowercase).
bool is_partial_download(const std::filesystem::path& path);

/// The manifest key of a path relative to the install folder: its components joined with "/".
/// An empty path gives an empty key.
std::string manifest_key_for_path(const std::filesystem::path& relative);

/// The manifest key of `path` when it lies inside `install_dir`, else nullopt (also when either
/// path cannot be resolved). Links are resolved where the paths exist, so a file reached through
/// another spelling of the folder still counts, and one behind a link out of it does not.
std::optional<std::string> key_inside_install(const std::filesystem::path& install_dir,
                                              const std::filesystem::path& path);

/// A manifest key in the form the walk of the install folder produces for the file it installs:
/// split at "/" and "\", empty and "." pieces dropped, joined with "/". `a\b`, `a//b` and `a/./b`
/// all become `a/b`.
std::string normalize_manifest_key(std::string_view key);

}  // namespace vantae
