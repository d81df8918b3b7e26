#pragma once

#include <filesystem>

#include "changed_file.h"
#include "vantae/error.h"

namespace vantae {

/// The part file that collects `file`'s blob: "{name}.{first 12 of sha256}.part" beside the
/// target. When that would be longer than a file name can be (255 bytes, or UTF-16 units on
/// Windows), "{name}" is cut to whole characters and followed by "~" and the first 16 digits of
/// the SHA-256 of the whole name, so that the part file's name is 255 long at most. Errors:
/// "target path has no utf-8 file name", "sha256 is unexpectedly short".
Result<std::filesystem::path> part_file_path(const ChangedFile& file);

}  // namespace vantae
