#pragma once

// The rules of manifest keys and of the install tree they name: what a key may be, how keys
// compare and become paths, the key of a path, and the names the prune never removes.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantae/error.h"

namespace vantae {

/// Which system's file-name rules apply: how paths split, whether letter case tells names
/// apart, and which names cannot be files at all.
enum class NameRules {
  /// "/" separates; names are compared byte for byte; every name but "." and ".." is a file.
  kPosix,
  /// "\" and "/" separate; names that differ only in letter case name one file; device names,
  /// names ending in a dot or a space and names holding < > : " | ? * or a control character
  /// cannot be created.
  kWindows,
};

/// The rules of the system the program was built for.
inline constexpr NameRules kHostNameRules =
    std::filesystem::path::preferred_separator == '\\' ? NameRules::kWindows : NameRules::kPosix;

// What a key may be.

/// Checks that a manifest key is a safe relative path by Windows rules ("\" and "/" both
/// separate): not empty, not absolute, no root, no drive, no leading "." and no "..". Under
/// `NameRules::kWindows` every piece must also be a name Windows can create: "path component
/// '{piece}' in {key} is a Windows device name" or "path component '{piece}' in {key} ends in a
/// dot or a space, which a Windows file name cannot".
Result<void> validate_relative_path(std::string_view key, NameRules rules = kHostNameRules);

/// True when `name` names a Windows device rather than a file: CON, PRN, AUX, NUL, COM1-COM9,
/// LPT1-LPT9 (also with the superscript digits ¹ ² ³), in any letter case, alone or followed by
/// spaces, an extension (".txt", ".0123456789ab.part") or a stream (":x").
bool is_windows_device_name(std::string_view name);

/// Why a single path piece (no separator in it) cannot be a file name under `rules`, as the end
/// of a sentence ("is a Windows device name"), or nullopt when it can. Under `kPosix` every piece
/// can.
std::optional<std::string_view> file_name_fault(std::string_view piece, NameRules rules);

// How keys compare and become paths.

/// A manifest key in the form the walk of the install folder produces for the file it installs:
/// split at "/" and "\", empty and "." pieces dropped, joined with "/". `a\b`, `a//b` and `a/./b`
/// all become `a/b`.
std::string normalize_manifest_key(std::string_view key);

/// `name` with every character upper-cased one to one (simple mapping, no normalisation), the
/// way a file system that ignores letter case compares names: two names name one file there
/// when their upper-cased forms are equal. Covers the cased letters of Latin (with its extended
/// blocks), Greek, Cyrillic, Armenian and the full-width forms; other characters, and bytes that
/// are not UTF-8, are kept as they are.
std::string upcase_name(std::string_view name);

/// The form under which two manifest keys are compared to tell whether they name one file:
/// `normalize_manifest_key`, then under `kWindows` also `upcase_name`.
std::string key_comparison_form(std::string_view key, NameRules rules);

/// `key_comparison_form(key, rules)` as a view of `key` where that is its own form (under
/// `kPosix`, a key with no "\" and no empty or "." piece), else of `storage`, which then holds the
/// form: most keys cost no copy.
std::string_view key_comparison_form(std::string_view key, std::string& storage, NameRules rules);

/// True when the last piece of `key` is empty or ".": the key names a folder (or the install
/// folder itself), into which no file can be installed. A key of one piece never does: "" and "."
/// fail `validate_relative_path`.
bool key_names_no_file(std::string_view key);

/// `key` with its separators ("/" and "\") written as the system of `rules` writes them: "\"
/// under `kWindows`; under `kPosix` a "\" becomes "/" so the tree has the same shape everywhere.
std::string key_with_native_separators(std::string_view key, NameRules rules);

/// The path of the file that `key` installs in `install_dir`. A key may separate folders with "\"
/// as well as "/"; both become the system's own separator (`key_with_native_separators` under the
/// host's rules), so the tree has one shape everywhere and paths show as the system shows them.
std::filesystem::path key_install_path(const std::filesystem::path& install_dir,
                                       std::string_view key);

// The key of a path.

/// The components of the path text `text` (UTF-8 or, on POSIX, any bytes) split as the system of
/// `rules` splits it. Under `kPosix`: the root as "/", then the names between the "/". Under
/// `kWindows`, where "\" and "/" both separate: first a drive ("C:") or share ("\\srv\share",
/// as written) prefix, then the root as "\", then the names. Either way "." inside the path and
/// doubled separators are dropped (a leading "." stays) and invalid UTF-8 becomes U+FFFD, so such
/// a component never equals a listed name.
std::vector<std::string> path_text_components(std::string_view text, NameRules rules);

/// `path_text_components` of `path` under the host's rules.
std::vector<std::string> path_components(const std::filesystem::path& path);

/// The manifest key of a path relative to the install folder: its components joined with "/".
/// An empty path gives an empty key.
std::string manifest_key_for_path(const std::filesystem::path& relative);

/// The manifest key of `path` when it lies inside `install_dir`, else nullopt (also when either
/// path cannot be resolved). Links are resolved where the paths exist, so a file reached through
/// another spelling of the folder still counts, and one behind a link out of it does not.
std::optional<std::string> key_inside_install(const std::filesystem::path& install_dir,
                                              const std::filesystem::path& path);

// The names the prune never removes.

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

/// True when any component of `path` equals a name of `kExcludedNames` (byte for byte).
bool is_excluded_path(const std::filesystem::path& path);
/// True when any component of `path` equals a name of `kLauncherFileNames` (byte for byte).
bool is_launcher_file(const std::filesystem::path& path);
/// True when any component of `path` equals a name of `kUserDataNames` (byte for byte).
bool is_user_data_path(const std::filesystem::path& path);
/// True when the path has a final name that is valid UTF-8 and ends with ".part" (lowercase).
bool is_partial_download(const std::filesystem::path& path);

}  // namespace vantae
