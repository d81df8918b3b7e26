// Checks manifest keys; an accepted key must never climb out of or leave the install folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantae/key_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  if (!vantae::validate_relative_path(key)) return 0;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (key.empty()) std::abort();
  // `| 0x20` folds ASCII upper case to lower, so "C:" and "c:" both count as a drive prefix.
  const bool letter = (key[0] | 0x20) >= 'a' && (key[0] | 0x20) <= 'z';
  if (separator(key[0]) || (letter && key.size() >= 2 && key[1] == ':') ||
      key.find('\0') != std::string_view::npos) {
    std::abort();
  }
  std::size_t start = 0;
  // Running to `i == key.size()` checks the last piece too; for example, "a/.." splits into "a"
  // and "..", and the second piece aborts.
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || separator(key[i])) {
      const auto piece = key.substr(start, i - start);
      // Only a leading "." aborts; a "." further in passes.
      if (piece == ".." || (start == 0 && piece == ".")) std::abort();
      start = i + 1;
    }
  }
  return 0;
}
