#pragma once

// Text and path forms of the Windows back ends: UTF-16 from and to UTF-8, and the extended-length
// form of an absolute path. Pure functions, so both builds test them.

#include <optional>
#include <string>
#include <string_view>

#include "vantae/utf8.h"

namespace platform {

/// `text` as UTF-16. An ill-formed UTF-8 sequence becomes one U+FFFD per byte it cannot start.
using vantae::utf8_to_utf16;

/// `text` as UTF-8. A lone surrogate becomes U+FFFD.
using vantae::utf16_to_utf8;

/// `text` as the system's wide text (wchar_t holds UTF-16 on Windows), and back.
using vantae::from_wide;
using vantae::to_wide;

/// The extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...") of the absolute Windows
/// path `path`, which reaches past MAX_PATH. The system takes that form as it is, so it is made
/// here from a normalised path: "/" becomes "\", empty and "." pieces go, ".." drops the piece
/// before it (never the drive or the share). A path already in the form "\\?\" or "\\.\" comes
/// back unchanged; a path that is not absolute (relative, "\x" or "C:x") gives nullopt.
std::optional<std::u16string> extended_length_path(std::u16string_view path);

}  // namespace platform
