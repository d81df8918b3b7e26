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

}  // namespace vantae::testing
