#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vantae/error.h"

namespace vantae {

/// A path as shown in messages: its UTF-8 text (`path_to_utf8`) with the system's preferred
/// separator ("\" on Windows), every invalid UTF-8 sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

/// `error` in the context "{verb} {display_path(path)}": what a failed operation on a file
/// reports ("open {}", "write {}").
Error path_error(Error error, std::string_view verb, const std::filesystem::path& path);

}  // namespace vantae
