/*
 * Validates, decodes and converts UTF-8. sequence_length is the one check behind decode_utf8,
 * is_valid_utf8 and to_lossy_utf8. It accepts only shortest-form sequences for code points up to
 * U+10FFFF outside the surrogate range, and it reports how much of a broken sequence to skip. The
 * white-space helpers decode through decode_utf8 and hand back ill-formed input unjudged or
 * refused. The UTF-16 and wide converters put U+FFFD in place of bad units or bytes instead of
 * failing.
 */
#include "vantae/utf8.h"

#include <algorithm>
#include <cstdint>

namespace vantae {
namespace {

// The length of the well-formed sequence at the start of `text`, or, when it is ill-formed,
// zero with `bad` set to the length of its maximal ill-formed prefix (at least 1), so that a
// lossy conversion replaces each broken sequence with exactly one U+FFFD.
std::size_t sequence_length(std::string_view text, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Only the first continuation byte has lead-specific bounds. bad grows with each accepted byte,
  // so for E2 80 41 the check stops at 41 with bad = 2, and a lossy pass emits one U+FFFD for E2
  // 80 and keeps the A.
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut short by the end of text also fails, with bad covering the bytes that were
    // seen.
    if (i >= text.size()) return 0;
    const std::uint8_t next = byte(i);
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    bad = i + 1;
  }
  return length;
}

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  std::size_t bad = 0;
  const std::string_view rest = text.substr(i);
  const std::size_t length = sequence_length(rest, bad);
  // On failure i is left where it was, so a caller has to step past the bad byte itself.
  if (length == 0) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(rest[0]);
  // The mask keeps the payload bits of the lead. For C3 A9, length 2 masks with 0x1F to give 0x03,
  // and shifting in A9's 0x29 yields 0xE9.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<std::uint8_t>(rest[k]) & 0x3F);
  i += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(text, bad);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string to_lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(text, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping the maximal ill-formed prefix, rather than a single byte, keeps the output at one
      // replacement per broken sequence.
      text.remove_prefix(bad);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

// These are exactly the code points with the Unicode White_Space property, C0 controls 09 to 0D
// and NEL included.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text counts as blank. Any ill-formed byte makes the text not blank.
bool is_blank_unicode(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decode_utf8(text, i);
    if (!c || !is_unicode_white_space(*c)) return false;
  }
  return true;
}

// begin keeps text.size() as a marker for no non-space seen yet. end follows the byte after the
// last non-space, so " a b " gives begin 1, end 4 and returns "a b".
std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = decode_utf8(text, i);
    if (!c) return std::string(text);
    if (!is_unicode_white_space(*c)) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  // Empty or all-space text leaves begin at size and end at 0.
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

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

std::string utf16_to_utf8(std::u16string_view text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Only a high surrogate directly followed by a low one forms a pair. A low before a high, or
    // either one alone, falls to the next branch.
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

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decode_utf8(text, i);
    // This branch steps one byte per failure and emits one U+FFFD per step, so E2 80 41 gives two
    // replacements and then A, unlike to_lossy_utf8.
    if (!c) {
      out += char16_t{0xFFFD};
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

// Each UTF-16 unit becomes one wchar_t, so with a 32-bit wchar_t a supplementary character stays
// as two surrogate elements.
std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return {wide.begin(), wide.end()};
}

std::string from_wide(std::wstring_view text) {
  // Each wchar_t holds one UTF-16 code unit, which a char16_t holds as well.
  std::u16string units(text.size(), u'\0');
  std::transform(text.begin(), text.end(), units.begin(),
                 [](wchar_t unit) { return static_cast<char16_t>(unit); });
  return utf16_to_utf8(units);
}

}  // namespace vantae
