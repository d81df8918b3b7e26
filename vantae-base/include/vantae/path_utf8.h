#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantae {

// Paths are named in UTF-8 above the platform layer: manifest keys, arguments and messages are
// all UTF-8 text. These two convert at the edge without the C library's locale, which the
// standard library's own narrow conversions use on Windows (the local code page, not UTF-8).

/// The text of `path` as UTF-8. On POSIX: its native bytes as they are (which need not be valid
/// UTF-8). On Windows: the UTF-8 form of its UTF-16 name, each unpaired surrogate given as
/// U+FFFD. Never throws.
std::string path_to_utf8(const std::filesystem::path& path);

/// The path that the UTF-8 text `text` names. On POSIX: its bytes as they are. On Windows: its
/// UTF-16 form, each ill-formed UTF-8 sequence given as U+FFFD. Separators are kept as written.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace vantae
