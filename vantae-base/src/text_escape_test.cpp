#include "vantae/text_escape.h"

#include <string>

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(EscapeControlCharacters, EscapesC0DelAndC1ButTab) {
  const struct {
    std::string text;
    std::string escaped;  // line feeds escaped
    std::string kept;     // line feeds kept
  } cases[] = {
      {"", "", ""},
      {"plain a/b\\c.bin", "plain a/b\\c.bin", "plain a/b\\c.bin"},
      {"tab\there", "tab\there", "tab\there"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}", "\\u{1b}]0;title\\u{7}"},
      {"a\nb", "a\\u{a}b", "a\nb"},
      {"cr\rlf\r\n", "cr\\u{d}lf\\u{d}\\u{a}", "cr\\u{d}lf\\u{d}\n"},
      {std::string("nul\0", 4), "nul\\u{0}", "nul\\u{0}"},
      {"\x01\x1f\x7f", "\\u{1}\\u{1f}\\u{7f}", "\\u{1}\\u{1f}\\u{7f}"},
      // C1 in UTF-8: U+0080, U+0085 (next line), U+009B (CSI), U+009F; U+00A0 is no control.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{80}\\u{85}\\u{9b}\\u{9f}\xc2\xa0",
       "\\u{80}\\u{85}\\u{9b}\\u{9f}\xc2\xa0"},
      // Other UTF-8 and ill-formed bytes pass unchanged, a lone 0x9b and a C2 at the end included.
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xae", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xae",
       "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xae"},
      {"\x9b\xff\xc2", "\x9b\xff\xc2", "\x9b\xff\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_control_characters(c.text, LineFeeds::kEscape), c.escaped);
    EXPECT_EQ(escape_control_characters(c.text, LineFeeds::kKeep), c.kept);
  }
}

}  // namespace
}  // namespace vantae
