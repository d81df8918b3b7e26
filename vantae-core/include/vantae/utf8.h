#pragma once

#include <string>
#include <string_view>

namespace vantae {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed UTF-8 sequence replaced by one U+FFFD, for display.
std::string to_lossy_utf8(std::string_view text);

}  // namespace vantae
