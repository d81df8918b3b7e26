#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "output.h"
#include "vantae/error.h"
#include "vantae/key_rules.h"

namespace vantae {

/// The manifest key set: every key of the applied manifest's `files` map, as written.
using ManifestKeySet = std::set<std::string>;

/// Receives each console line of the prune ("prune    {key}"); an error stops the prune with it.
using PruneLog = std::function<Result<void>(std::string_view line)>;

/// Removes from `install_dir` every file whose manifest key is not in `manifest_keys` and every
/// folder left empty, keeping protected names, part files and symbolic links (never followed).
/// Keys are compared after `normalize_manifest_key`, so a key written with "\" keeps the file it
/// installs: byte for byte on POSIX, ignoring letter case on Windows (`upcase_name`), where the
/// file a key installs may sit in a folder first created under another letter case. Each removed
/// file is announced with "prune    {key}" through `report`. Returns the first error: the walk's
/// "IO error for operation on {}: {}", "remove
/// {}", a bare system error for a folder that cannot be listed, or an output error. What was
/// removed before it stays removed.
Result<void> prune_install(const std::filesystem::path& install_dir,
                           const ManifestKeySet& manifest_keys, const Report& report);

/// Called by the walk once it has read a folder's entries and before it acts on any of them, with
/// the folder's path relative to the install folder (empty for the install folder itself).
using PruneListed = std::function<void(const std::filesystem::path& relative)>;

/// `prune_install` with its console lines handed to `log` instead of the patcher's output,
/// `listed` (when set) called after each folder's listing, and keys compared under `rules`.
Result<void> prune_install_logged(const std::filesystem::path& install_dir,
                                  const ManifestKeySet& manifest_keys, const PruneLog& log,
                                  const PruneListed& listed = {}, NameRules rules = kHostNameRules);

}  // namespace vantae
