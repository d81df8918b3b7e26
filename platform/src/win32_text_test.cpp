#include "win32_text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Win32Text, Utf16AndUtf8BothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Every pair must convert both ways. The last pair needs two UTF-16 units for one code point, so
  // a converter working one unit at a time would fail it.
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", u"\u00E9t\u00E9 \u65E5\u672C"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},  // a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    // The wide forms are checked through a wstring built unit by unit from the expected UTF-16
    // text, not through a separate table.
    EXPECT_EQ(to_wide(c.utf8), std::wstring(c.utf16.begin(), c.utf16.end()));
    EXPECT_EQ(from_wide(std::wstring(c.utf16.begin(), c.utf16.end())), c.utf8);
  }
}

TEST(Win32Text, BrokenTextBecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Lone surrogates: a high one at the end, before a plain unit, and a low one alone.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD83D)}), "a" + replacement);
  // Each lone surrogate becomes exactly one replacement character, and the good unit after it
  // survives.
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD83D), u'b'}), replacement + "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDE00), u'c'}), replacement + "c");
  // A stray continuation byte and a sequence cut short.
  EXPECT_EQ(utf8_to_utf16("x\x80y"), u"x\uFFFDy");
  // The cut sequence yields one replacement per byte left, not one for the whole sequence.
  EXPECT_EQ(utf8_to_utf16("\xE6\x97"), u"\uFFFD\uFFFD");
}

TEST(Win32Text, ExtendedLengthPaths) {
  struct Case {
    std::u16string path;
    std::optional<std::u16string> extended;
  };
  const Case cases[] = {
      {u"C:\\games\\vantae\\data", u"\\\\?\\C:\\games\\vantae\\data"},
      {u"c:/games//./vantae/../data/", u"\\\\?\\c:\\games\\data"},
      {u"C:\\..\\..\\x", u"\\\\?\\C:\\x"},  // ".." stops at the drive
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"\\\\server\\share\\a\\..\\b", u"\\\\?\\UNC\\server\\share\\b"},
      {u"\\\\server\\share\\..\\..\\b", u"\\\\?\\UNC\\server\\share\\b"},
      {u"\\\\?\\C:\\as\\is\\..", u"\\\\?\\C:\\as\\is\\.."},
      {u"\\\\.\\pipe\\name", u"\\\\.\\pipe\\name"},
      {u"relative\\path", std::nullopt},
      {u"\\rooted", std::nullopt},
      {u"C:drive-relative", std::nullopt},
      {u"\\\\server", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.path));
    EXPECT_EQ(extended_length_path(c.path), c.extended);
  }
}

}  // namespace
}  // namespace platform
