#pragma once

// Paths as the Windows back ends hand them to the system.

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

/// Paths at least this long are given in the extended-length form: CreateDirectoryW refuses
/// anything from MAX_PATH - 12 on in the ordinary form, other calls from MAX_PATH on.
inline constexpr std::size_t kShortPathLimit = 248;

/// `path` in the wide form the system's calls are given: as it is while it is short, the
/// extended-length form of its normalised absolute path once it is long.
std::wstring system_path(const std::filesystem::path& path);

}  // namespace platform
