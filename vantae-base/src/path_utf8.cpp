#include "vantae/path_utf8.h"

#include <optional>
#include <type_traits>

#include "vantae/utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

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

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Templates, so that the branch for the other platform's native form is never instantiated.
template <typename Native>
std::string native_to_utf8(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    std::string out;
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char32_t>(native[i]);
      if (is_high_surrogate(unit) && i + 1 < native.size() &&
          is_low_surrogate(static_cast<char32_t>(native[i + 1]))) {
        const auto low = static_cast<char32_t>(native[++i]);
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      } else if (is_high_surrogate(unit) || is_low_surrogate(unit) || unit > 0x10FFFF) {
        append_utf8(out, kReplacement);
      } else {
        append_utf8(out, unit);
      }
    }
    return out;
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
    const std::string lossy = to_lossy_utf8(text);
    for (std::size_t i = 0; i < lossy.size();) {
      std::optional<char32_t> decoded = decode_utf8(lossy, i);
      if (!decoded) ++i;  // cannot happen after the lossy pass; keeps the loop moving regardless
      const char32_t c = decoded.value_or(kReplacement);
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
