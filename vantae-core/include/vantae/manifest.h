#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantae/error.h"
#include "vantae/key_rules.h"

namespace vantae {

/// One file of a release: the value of one `files` member of the channel manifest.
struct ManifestFile {
  std::uint64_t size = 0;
  /// The digest text exactly as the document wrote it (lowercase hex once validated).
  std::string sha256;
  /// Recorded only; never applied to a file.
  bool executable = false;
};

/// One release of one channel. Members are in declaration order, which is the order of the
/// signed compact form and of "missing field" reports.
struct Manifest {
  std::uint32_t schema = 0;
  std::string app_id;
  std::string channel;
  std::string version;
  std::uint64_t created_unix = 0;
  /// Relative path key -> entry, in ascending order of the keys' bytes (compared unsigned).
  std::map<std::string, ManifestFile> files;
};

/// The signature block of a signed manifest; all three texts are held as written.
struct ManifestSignature {
  std::string algorithm;
  std::string public_key;
  std::string signature;
};

/// A manifest that passed `validate_manifest` under the host's rules. Only `check` makes one, so
/// whoever holds one may take each key as a safe relative path of a file of its own, and its
/// sizes as adding up, without looking again.
class ValidManifest {
 public:
  /// `manifest` once `validate_manifest(manifest)` passes, else that error.
  static Result<ValidManifest> check(Manifest manifest);

  const Manifest& operator*() const { return manifest_; }
  const Manifest* operator->() const { return &manifest_; }

 private:
  explicit ValidManifest(Manifest manifest) : manifest_(std::move(manifest)) {}

  Manifest manifest_;
};

/// The signed form of the document, and the result of reading either form.
struct ManifestEnvelope {
  ValidManifest manifest;
  /// Empty for an unsigned manifest (no block, a null block, or the legacy bare form).
  std::optional<ManifestSignature> signature;
};

/// Reads the whole body of a manifest response (an envelope, or a bare legacy manifest that
/// comes back unsigned) and validates it. Errors: "parse manifest json", "parse manifest
/// envelope", "parse legacy manifest" (each with the reader's fault as cause), the error of
/// `validate_manifest` unchanged, or "manifest is too large to read" (cause "out of memory").
/// Pure; the body's size is not bounded here, but only what the records declare is held:
/// undeclared members are skipped as they stream past.
Result<ManifestEnvelope> parse_manifest(std::string_view body);

/// `parse_manifest` on a body read piece by piece as it arrives (a `JsonPieces`: each call gives
/// the next piece, an empty one ends the body), which is never held whole: the same result for
/// the same text.
Result<ManifestEnvelope> parse_manifest(const std::function<std::string_view()>& body);

/// Checks the schema, that app_id and channel are not blank, then each file in key order: its key
/// with `validate_relative_path`, its digest, that its key does not name a file the patcher
/// writes itself ("file {} collides with the install state file"), that it names a file ("file
/// {} names a folder, not a file" when its last piece is empty or "."), that no earlier key names
/// the same file ("files {} and {} name the same file"; keys compared after
/// `normalize_manifest_key`; under `NameRules::kWindows` also ignoring letter case, and keys that
/// differ only there fail with "files {} and {} name the same file on a file system that ignores
/// letter case"), that no key's file would have to be a folder on the path of another's ("file
/// {a} is also a folder on the path of file {a/b}", with the same note on letter case), and that
/// the sizes so far add up to at most 2^64-1 ("manifest file sizes add up to more than
/// 18446744073709551615 bytes"). Fails with the first fault found.
Result<void> validate_manifest(const Manifest& manifest, NameRules rules = kHostNameRules);

/// The keys of the two files a run writes in its state folder, where they lie inside the install
/// folder: nullopt for one outside it or one whose path cannot be resolved.
struct StateFolderKeys {
  std::optional<std::string> state_file;
  std::optional<std::string> lock_file;
};

/// `key_inside_install(install_dir, ...)` of `state_file` and of `lock_file`.
StateFolderKeys state_folder_keys(const std::filesystem::path& install_dir,
                                  const std::filesystem::path& state_file,
                                  const std::filesystem::path& lock_file);

/// Fails with "file {} collides with the install state file" (or "... the install lock file")
/// for the first key (in key order) that, after `key_comparison_form` under the host's rules,
/// names the state file or the lock file of `own`.
Result<void> validate_state_folder_keys(const Manifest& manifest, const StateFolderKeys& own);

}  // namespace vantae
