#include "vantae/text_escape.h"

#include <cstddef>

namespace vantae {
namespace {

// The length of the control character at `text[i]` (1 for C0 and DEL, 2 for C1 in UTF-8), or 0.
std::size_t control_length(std::string_view text, std::size_t i, LineFeeds line_feeds) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte == '\t') return 0;
  if (byte == '\n') return line_feeds == LineFeeds::kEscape ? 1 : 0;
  if (byte < 0x20 || byte == 0x7f) return 1;
  // U+0080..U+009F: C2 80..C2 9F. A C2 before such a byte is always this well-formed pair.
  if (byte == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

void append_escape(std::string& out, unsigned code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += kDigits[code >> 4];
  out += kDigits[code & 0xf];
  out += '}';
}

}  // namespace

std::string escape_control_characters(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text, i, line_feeds);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const auto last = static_cast<unsigned char>(text[i + length - 1]);
    append_escape(out, length == 1 ? last : 0x80u | (last & 0x3fu));
    i += length;
  }
  return out;
}

}  // namespace vantae
