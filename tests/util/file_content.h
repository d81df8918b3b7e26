#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantae::testing {

/// The bytes of the file `path` (empty when it cannot be read).
inline std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `bytes` as the whole content of the file `path`, creating or emptying it first.
inline void put_file_content(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vantae::testing
