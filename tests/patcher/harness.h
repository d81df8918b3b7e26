#pragma once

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

/// The patcher binary under test.
const char* patcher_path();

/// Runs the patcher with `args` (the program path is added), bounded to two minutes.
PatcherRun run_patcher(const std::vector<std::string>& args, const testing::EnvChanges& env = {});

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
