/*
 * Converts between std::filesystem::path and UTF-8 text. Where the native path form is narrow, the
 * bytes pass through unchanged both ways. Where it is wide, wide-to-text goes through
 * utf16_to_utf8. Text-to-wide first makes the text well-formed with to_lossy_utf8, then decodes it
 * and writes one unit per code point, or a surrogate pair when units are 16 bits.
 */
#include "vantae/path_utf8.h"

#include <optional>
#include <type_traits>

#include "vantae/utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

constexpr char32_t kReplacement = 0xFFFD;

// Templates, so that the branch for the other platform's native form is never instantiated.
template <typename Native>
std::string native_to_utf8(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  }
}

template <typename Native>
Native native_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return Native(text);
  } else {
    using Unit = typename Native::value_type;
    Native out;
    out.reserve(text.size());
    // After the lossy pass each broken sequence is already a single U+FFFD. An encoded surrogate
    // ED A0 80, for instance, comes out as three U+FFFD units, because its lead rejects A0.
    const std::string lossy = to_lossy_utf8(text);
    for (std::size_t i = 0; i < lossy.size();) {
      std::optional<char32_t> decoded = decode_utf8(lossy, i);
      if (!decoded) ++i;  // cannot happen after the lossy pass; keeps the loop moving regardless
      const char32_t c = decoded.value_or(kReplacement);
      // U+1F3AE gives 0xF3AE after subtracting 0x10000. Its top ten bits 0x3C make 0xD83C and its
      // low ten bits 0x3AE make 0xDFAE.
      if (c >= 0x10000 && sizeof(Unit) == 2) {
        out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out += static_cast<Unit>(c);
      }
    }
    return out;
  }
}

}  // namespace

std::string path_to_utf8(const fs::path& path) { return native_to_utf8(path.native()); }

fs::path path_from_utf8(std::string_view text) {
  return fs::path(native_from_utf8<fs::path::string_type>(text));
}

}  // namespace vantae
