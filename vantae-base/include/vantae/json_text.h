#pragma once

#include <string>
#include <string_view>

namespace vantae {

/// Appends `text` as a JSON string literal in the form every document and event of the patcher
/// uses: the quotation mark and the backslash escaped with a backslash, U+0008, U+0009, U+000A,
/// U+000C and U+000D as \b \t \n \f \r, other characters below U+0020 as \u00 and two lowercase
/// hexadecimal digits, and every other byte, non-ASCII UTF-8 included, as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantae
