#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

/// `name` with every character upper-cased one to one (simple mapping, no normalisation), the
/// way a file system that ignores letter case compares names: two names name one file there
/// when their upper-cased forms are equal. Covers the cased letters of Latin (with its extended
/// blocks), Greek, Cyrillic, Armenian and the full-width forms; other characters, and bytes that
/// are not UTF-8, are kept as they are.
std::string upcase_name(std::string_view name);

/// The form under which two manifest keys are compared to tell whether they name one file:
/// `normalize_manifest_key`, then under `kWindows` also `upcase_name`.
std::string key_comparison_form(std::string_view key, NameRules rules);

/// True when `name` names a Windows device rather than a file: CON, PRN, AUX, NUL, COM1-COM9,
/// LPT1-LPT9 (also with the superscript digits ¹ ² ³), in any letter case, alone or followed by
/// spaces, an extension (".txt", ".0123456789ab.part") or a stream (":x").
bool is_windows_device_name(std::string_view name);

/// Why a single path piece (no separator in it) cannot be a file name under `rules`, as the end
/// of a sentence ("is a Windows device name"), or nullopt when it can. Under `kPosix` every piece
/// can.
std::optional<std::string_view> file_name_fault(std::string_view piece, NameRules rules);

/// `key` with its separators ("/" and "\") written as the system of `rules` writes them: "\"
/// under `kWindows`; under `kPosix` a "\" becomes "/" so the tree has the same shape everywhere.
std::string key_with_native_separators(std::string_view key, NameRules rules);

}  // namespace vantae
