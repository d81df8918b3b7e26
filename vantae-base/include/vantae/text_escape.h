#pragma once

#include <string>
#include <string_view>

namespace vantae {

/// What `escape_control_characters` does with a line feed.
enum class LineFeeds {
  kEscape,  ///< written as \u{a}, so the text stays on one line
  kKeep,    ///< left as it is, for text whose line breaks are its layout
};

/// `text` made safe to show on a terminal: every control character but TAB (the rest of C0,
/// DEL, and C1 U+0080..U+009F written as UTF-8) becomes `\u{hex}`, lowercase hexadecimal without
/// leading zeros (ESC gives `\u{1b}`); a line feed is escaped or kept as `line_feeds` says.
/// Every other byte, ill-formed UTF-8 included, is copied unchanged, so text without such
/// characters comes back byte for byte.
std::string escape_control_characters(std::string_view text, LineFeeds line_feeds);

}  // namespace vantae
