/*
 * Appends text to a buffer as a quoted JSON string literal. The quote, the backslash and the five
 * controls that have short forms get two-character escapes. Every other byte is copied as is,
 * including UTF-8 bytes.
 */
#include "vantae/json_text.h"

namespace vantae {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (code < 0x20) {
          out += "\\u00";
          out += kHex[code >> 4];
          out += kHex[code & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace vantae
