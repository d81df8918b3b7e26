#include <string>

#include <gtest/gtest.h>

#include "vantae/path_utf8.h"

namespace vantae {
namespace {

// The standard library would read narrow text in the local code page; UTF-8 must be read as
// UTF-8 whatever that page is.
TEST(PathUtf8Win32, ReadsUtf8IntoUtf16) {
  EXPECT_EQ(path_from_utf8("caf\xc3\xa9").native(), L"caf\u00e9");
  EXPECT_EQ(path_from_utf8("\xf0\x9f\x8e\xae").native(), std::wstring(L"\xd83c\xdfae"));
}

TEST(PathUtf8Win32, IllFormedUnitsBecomeReplacementCharacters) {
  const struct {
    std::wstring native;
    std::string text;
  } to_text[] = {
      {std::wstring(L"a\xd800-"), "a\xef\xbf\xbd-"},                // lone high surrogate
      {std::wstring(L"\xdc00"), "\xef\xbf\xbd"},                    // lone low surrogate
      {std::wstring(L"\xdfae\xd83c"), "\xef\xbf\xbd\xef\xbf\xbd"},  // a pair in the wrong order
      {std::wstring(L"x\xd83c"), "x\xef\xbf\xbd"},                  // cut short at the end
  };
  for (const auto& c : to_text) EXPECT_EQ(path_to_utf8(std::filesystem::path(c.native)), c.text);

  EXPECT_EQ(path_from_utf8("a\xff-").native(), L"a\ufffd-");
  EXPECT_EQ(path_from_utf8("\xed\xa0\x80").native(), L"\ufffd\ufffd\ufffd");  // encoded surrogate
}

}  // namespace
}  // namespace vantae
