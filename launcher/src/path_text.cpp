/*
 * Converts between std::filesystem paths and UTF-8 text without the standard library's narrow
 * conversions. Where the native path string holds char, the bytes pass through unchanged;
 * otherwise the native 16-bit units are transcoded by hand. utf16_to_utf8 joins surrogate pairs
 * and writes U+FFFD for each lone surrogate. utf8_to_utf16 first makes its input valid with
 * vantae::to_lossy_utf8, then splits code points above U+FFFF into pairs.
 */
#include "path_text.h"

#include <cstdint>
#include <type_traits>

#include "vantae/utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr char32_t kReplacement = 0xFFFD;

// Chooses 1 to 4 bytes by the code point's range, e.g. U+00E9 gives 0xC3 0xA9; callers pass only
// non-surrogate values or U+FFFD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename Wide>
std::string utf16_to_utf8(const Wide& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<std::uint16_t>(text[i]);
    // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
      const char32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate reaching here is unpaired (a high one last or before a non-low unit, or a stray
    // low one), so U+FFFD replaces it.
    append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
  }
  return out;
}

template <typename Wide>
Wide utf8_to_utf16(std::string_view text) {
  // Made valid first, so that the decoding below meets only well-formed sequences.
  const std::string valid = vantae::to_lossy_utf8(text);
  Wide out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    // Since the text is already valid, the lead byte alone gives the length; the mask keeps its
    // payload bits, e.g. 0xE2 & (0xFF >> 4) = 0x2.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    i += length;
    using Unit = typename Wide::value_type;
    // Above the BMP the value is split, e.g. U+1F600 less 0x10000 is 0xF600: high 0xD800 + 0x3D,
    // low 0xDC00 + 0x200.
    if (c >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
  }
  return out;
}

// Templates on the native string, so that only the branch of this system's form is compiled.
template <typename Native>
std::string native_to_utf8(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    return utf16_to_utf8(native);
  }
}

template <typename Native>
Native native_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return Native(text);
  } else {
    return utf8_to_utf16<Native>(text);
  }
}

}  // namespace

std::string path_to_utf8(const fs::path& path) { return native_to_utf8(path.native()); }

fs::path path_from_utf8(std::string_view text) {
  return fs::path(native_from_utf8<fs::path::string_type>(text));
}

}  // namespace launcher
