#pragma once

#include <filesystem>
#include <string>

namespace vantae {

/// A path as shown in messages: its UTF-8 text (`path_to_utf8`) with the system's preferred
/// separator ("\" on Windows), every invalid UTF-8 sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vantae
