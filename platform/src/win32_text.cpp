#include "win32_text.h"

#include <vector>

#include "vantae/utf8.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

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

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = vantae::decode_utf8(text, i);
    if (!c) {
      out += kReplacement;
      ++i;
    } else if (*c < 0x10000) {
      out += static_cast<char16_t>(*c);
    } else {
      const char32_t v = *c - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                           (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::u16string> extended_length_path(std::u16string_view path) {
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) {
    return std::u16string(path);
  }
  std::u16string prefix;
  std::size_t rest = 0;
  std::size_t kept = 0;  // pieces of the root that ".." must not drop
  const auto is_letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  };
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == u':' && is_separator(path[2])) {
    prefix = u"\\\\?\\";
    prefix += path.substr(0, 2);
    rest = 3;
  } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
             !is_separator(path[2])) {
    prefix = u"\\\\?\\UNC";
    rest = 2;
    kept = 2;  // the server and the share
  } else {
    return std::nullopt;
  }
  std::vector<std::u16string_view> pieces;
  std::size_t start = rest;
  for (std::size_t i = rest; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::u16string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == u".") continue;
    if (piece == u"..") {
      if (pieces.size() > kept) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  if (pieces.size() < kept) return std::nullopt;  // "\\server" without a share
  std::u16string out = prefix;
  for (const auto piece : pieces) {
    out += u'\\';
    out += piece;
  }
  if (pieces.empty()) out += u'\\';  // the drive's root itself
  return out;
}

}  // namespace platform
