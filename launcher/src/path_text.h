#pragma once

// Paths as UTF-8 text. Settings, commands and messages name paths in UTF-8; the standard
// library's own narrow conversions use the local code page on Windows, so these convert at the
// edge without it.

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

/// The text of `path` as UTF-8: a POSIX path's bytes as they are, a Windows path's UTF-16 name
/// as UTF-8 with each unpaired surrogate given as U+FFFD. Never throws.
std::string path_to_utf8(const std::filesystem::path& path);

/// The path that the UTF-8 text `text` names (on Windows, each ill-formed sequence given as
/// U+FFFD). Separators are kept as written.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace launcher
