#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantae {

/// Decodes the UTF-8 sequence at `text[i]` and advances `i` past it. Only well-formed sequences
/// decode (shortest form, no surrogates, nothing above U+10FFFF); for anything else the answer is
/// nullopt and `i` is left where it was. `i` must be below `text.size()`.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by one U+FFFD, for display.
std::string to_lossy_utf8(std::string_view text);

/// Appends the UTF-8 form of the code point `c` (at most U+10FFFF) to `out`. A surrogate is
/// written in the three-byte form, which is not valid UTF-8: a caller that must give valid text
/// passes none.
void append_utf8(std::string& out, char32_t c);

/// UTF-16 text (a Windows name) as UTF-8; each lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

/// UTF-8 text as UTF-16 (for the Windows calls). An ill-formed sequence becomes one U+FFFD per
/// byte it cannot start.
std::u16string utf8_to_utf16(std::string_view text);

/// UTF-8 text as the system's wide text, one UTF-16 code unit per `wchar_t` (Windows' own form,
/// for its calls); as `utf8_to_utf16` does.
std::wstring to_wide(std::string_view text);

/// Wide text of UTF-16 code units, one per `wchar_t` (Windows' own form), as UTF-8; as
/// `utf16_to_utf8` does.
std::string from_wide(std::wstring_view text);

/// Whether `c` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Whether `text` is well-formed UTF-8 holding nothing but Unicode white space (or nothing).
bool is_blank_unicode(std::string_view text);

/// `text` without Unicode white space at either end; text that is not UTF-8 is given back as it
/// is.
std::string trim_unicode_space(std::string_view text);

}  // namespace vantae
