#pragma once

#include <string>
#include <string_view>

namespace vantae {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, for display.
std::string to_lossy_utf8(std::string_view text);

/// Jaro similarity of two byte strings: 1 for equal strings, 0 for nothing in common.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace vantae
