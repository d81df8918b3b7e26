#pragma once

#include <filesystem>

#include "blob_fetch.h"
#include "changed_file.h"
#include "vantae/error.h"

namespace vantae {

/// The end of `file`'s fetch once it was reported: fails with the fetch's failure (removing the
/// part file where the fetch says so), else checks the part file's length, then its digest (a
/// wrong one removes it), both as the fetch found them, and moves it onto the target in the
/// folder the fetch made: removes an existing target, then renames. Errors: "remove {}",
/// "replace {target} with {part}". When the rename fails the part file stays under its own name.
Result<void> verify_and_install(const ChangedFile& file, const std::filesystem::path& part,
                                Fetched fetched);

}  // namespace vantae
