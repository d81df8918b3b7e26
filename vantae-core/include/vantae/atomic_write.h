#pragma once

// Writing a file whole: the folders it needs, then its content through a temporary file that is
// renamed over it.

#include <filesystem>
#include <string_view>

#include "vantae/error.h"

namespace vantae {

/// Replaces the whole content of `target` with `bytes` through a temporary file beside it
/// (`atomic_temp_path`), flushed to storage and renamed over the target, so a reader sees the old
/// content or the new one and never a mix. Missing parent folders are created. Errors:
/// "create {}" (a parent folder or the temporary file), "write {}", "sync {}" (the temporary
/// file), "replace {}" (the target). Nothing is removed after a failure.
Result<void> write_atomic(std::filesystem::path target, std::string_view bytes);

/// Creates the folder that is to hold the file `path`, and every missing folder above it. A bare
/// file name has nothing to create. Error: "create {}" with the folder's path.
Result<void> create_parent_dir(const std::filesystem::path& path);

/// The temporary path through which `write_atomic` writes `target`: the extension replaced by
/// "{ext}.tmp", or by "write.tmp" when the name has no extension or it is not valid UTF-8.
/// `state.json` -> `state.json.tmp`, `state` -> `state.write.tmp`, `.profile` ->
/// `.profile.write.tmp` (a leading dot starts no extension).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

}  // namespace vantae
