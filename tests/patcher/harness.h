#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel_maker.h"
#include "child_process.h"
#include "temp_dir.h"
#include "vantae/manifest.h"

namespace vantae::e2e {

namespace fs = std::filesystem;

/// A finished patcher run.
struct PatcherRun {
  int status = -1;
  std::string out;
  std::string err;
  [[nodiscard]] std::vector<std::string> lines() const { return testing::split_lines(out); }
  /// Each standard output line read as JSON (JSON mode).
  [[nodiscard]] std::vector<nlohmann::json> events() const;
  /// The "progress" events only.
  [[nodiscard]] std::vector<nlohmann::json> progress() const;
};

/// The patcher under test: the command that starts it and the platform it was built for. It is
/// the Linux patcher of this build unless VANTAE_PATCHER_COMMAND names another, as words separated
/// by spaces that the patcher's arguments follow (a Windows patcher behind scripts/lib/wine-run).
/// The platform is Windows when the command's last word ends in ".exe"; VANTAE_PATCHER_TARGET
/// ("linux" or "windows") says it outright.
struct Target {
  std::vector<std::string> command;
  bool windows = false;
};

/// The target of this test program, read from the environment once.
const Target& target();

/// True when the patcher under test is the Windows patcher.
inline bool windows_target() { return target().windows; }

/// The command line that runs the patcher under test with `args`.
std::vector<std::string> patcher_argv(const std::vector<std::string>& args);

/// `path` as the patcher under test takes and shows it: unchanged for the Linux patcher; for the
/// Windows patcher under Wine, whose drive Z: is the Unix root, an absolute path becomes
/// Z:\... and every separator a backslash.
std::string native_path(const fs::path& path);

/// How the patcher under test shows the file of manifest key `key` in the folder `base`: joined
/// with the platform's separator, which on Windows also replaces the key's own slashes.
std::string native_path(const fs::path& base, const std::string& key);

/// System errors whose texts the tests compare.
enum class SystemError {
  kLocked,  ///< a lock that another holder has
};

/// The text of `error` as the patcher under test prints it: the system's message and
/// " (os error N)", with the platform's own code.
std::string system_error_text(SystemError error);

/// Runs the patcher with `args` (the program path is added), killed after `timeout` (status -1).
PatcherRun run_patcher(const std::vector<std::string>& args, const testing::EnvChanges& env = {},
                       std::chrono::milliseconds timeout = std::chrono::minutes(2));

/// The processes whose command line holds `text`, as "pid: command line".
std::vector<std::string> processes_naming(const std::string& text);

/// A patch server's folder: a signing key and the manifests published into it.
class Channel {
 public:
  Channel();
  [[nodiscard]] const fs::path& root() const { return root_.path(); }
  [[nodiscard]] const testing::SigningKey& key() const { return key_; }
  [[nodiscard]] std::string public_key() const { return key_.public_key_base64(); }

  /// A manifest for `version` of the channel named `channel`.
  static Manifest manifest(const std::string& version, const std::string& channel = "live");
  /// Adds a file (its blob written under blobs/) to `manifest`; returns its digest.
  std::string add(Manifest& manifest, const std::string& key, const std::string& content,
                  bool executable = false);
  /// Writes channels/{file}.json, signed unless `signed_manifest` is false.
  void publish(const Manifest& manifest, const std::string& file = "live",
               bool signed_manifest = true);

 private:
  testing::TempDir root_{"vantae-channel-"};
  testing::SigningKey key_;
};

/// The args of a run into `install_dir` from `server` trusting `key` (when given).
std::vector<std::string> patch_args(const fs::path& install_dir, const std::string& server,
                                    const std::optional<std::string>& key,
                                    std::vector<std::string> extra = {});

/// Bytes of a file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);
/// Writes `bytes` to `path`, creating its folders.
void write_file(const fs::path& path, const std::string& bytes);
/// `size` bytes of a pattern seeded with `seed`.
std::string content(std::size_t size, unsigned seed);
/// The part file name beside `target` for a digest.
fs::path part_path(const fs::path& target, const std::string& sha256);

}  // namespace vantae::e2e
