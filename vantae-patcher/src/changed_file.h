#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantae {

/// One manifest entry that the update run must fetch.
struct ChangedFile {
  /// The manifest key: a relative path with "/" separators.
  std::string path;
  /// The manifest's digest text, unchanged.
  std::string sha256;
  /// The manifest size in bytes.
  std::uint64_t size = 0;
  /// The manifest flag; carried along, never applied to the installed file.
  bool executable = false;
  /// Where the key installs its file (`key_install_path`).
  std::filesystem::path target;
};

}  // namespace vantae
