#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "vantae/error.h"
#include "vantae/manifest.h"

namespace vantae {

/// What a successful update run brought the install folder to; the content of `state.json`.
struct InstallState {
  std::uint32_t schema = 1;
  std::string app_id;
  std::string channel;
  std::string version;
  std::uint64_t updated_unix = 0;
  std::map<std::string, ManifestFile> files;
};

/// The name of the state file inside its folder.
inline constexpr const char* kStateFileName = "state.json";
/// The name of the file in the state folder whose lock a run holds while it works.
inline constexpr const char* kLockFileName = "lock";
/// The default state folder inside the install folder.
inline constexpr const char* kStateDirName = ".vantae-patch";

/// The record for `manifest`, stamped with the system clock. Error: "system clock is before unix
/// epoch" with "second time provided was later than self" behind it.
Result<InstallState> install_state_from_manifest(const Manifest& manifest);

/// The record for `manifest`, stamped with the whole seconds of `now` since the Unix epoch.
Result<InstallState> install_state_from_manifest(const Manifest& manifest,
                                                 std::chrono::system_clock::time_point now);

/// The state folder for a `--state-dir` value: the value itself when absolute, else the value
/// joined onto the install folder.
std::filesystem::path resolve_state_dir(const std::filesystem::path& install_dir,
                                        const std::filesystem::path& state_dir);

/// The state file: `{install_dir}/.vantae-patch/state.json`, or `{resolve_state_dir}/state.json`
/// when a `--state-dir` value was given.
std::filesystem::path state_file_path(const std::filesystem::path& install_dir,
                                      const std::optional<std::filesystem::path>& state_dir);

/// The file form of `state`: pretty JSON with a two-space indent, members in declared order,
/// raw UTF-8 text, no line break after the final "}". Fails when a text is not valid UTF-8.
Result<std::string> serialize_install_state(const InstallState& state);

/// Builds the record for `manifest` now and writes it atomically to `path` (creating its folder).
/// Errors: the clock error, "serialize install state", or those of `write_atomic`. Prints nothing.
Result<void> write_install_state(std::filesystem::path path, const Manifest& manifest);

}  // namespace vantae
