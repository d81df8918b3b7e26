#pragma once

#include <filesystem>
#include <string_view>

namespace vantae::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it when the
/// object goes out of scope.
class TempDir {
 public:
  /// Creates "{tmp}/{prefix}XXXXXX". Aborts when the folder cannot be created.
  explicit TempDir(std::string_view prefix = "vantae-test-");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// `path() / relative`.
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vantae::testing
