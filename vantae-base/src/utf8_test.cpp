/*
 * Tests UTF-8 decoding against well-formed sequences of each length and the ill-formed cases
 * sequence_length refuses. Also checks that the blank and trim helpers follow White_Space and
 * leave ill-formed text alone.
 */
#include "vantae/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(Utf8Decode, GivesCodePointsAndRefusesIllFormedSequences) {
  const struct {
    std::string text;
    std::optional<char32_t> code_point;
    // The expected index after the call. It is 0 for refusals, since decode_utf8 does not advance
    // on failure.
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x80\xaf", U'\u202f', 3},
      {"\xf0\x9f\x8e\xae", U'\U0001f3ae', 4},
      {"\xc0\xa0", std::nullopt, 0},          // overlong space
      {"\xe0\x80\xa0", std::nullopt, 0},      // overlong space
      {"\xed\xa0\x80", std::nullopt, 0},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xe2\x80", std::nullopt, 0},          // cut short
      {"\x80", std::nullopt, 0},              // lone continuation byte
  };
  for (const auto& c : cases) {
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(c.text, i), c.code_point) << c.text;
    EXPECT_EQ(i, c.length) << c.text;
  }
}

TEST(UnicodeSpace, BlankAndTrimFollowWhiteSpace) {
  const std::string nbsp = "\xc2\xa0";
  const std::string ideographic = "\xe3\x80\x80";
  const std::string zero_width = "\xe2\x80\x8b";  // U+200B is not White_Space
  EXPECT_TRUE(is_blank_unicode(""));
  EXPECT_TRUE(is_blank_unicode(" \t\r\n\v\f" + nbsp + ideographic + "\xc2\x85"));
  EXPECT_FALSE(is_blank_unicode(zero_width));
  // C0 A0 fails to decode, so it counts as not blank even though it would spell a space.
  EXPECT_FALSE(is_blank_unicode("\xc0\xa0"));  // an overlong space is not a space
  EXPECT_FALSE(is_blank_unicode(" x "));

  EXPECT_EQ(trim_unicode_space(nbsp + " key\t" + ideographic), "key");
  EXPECT_EQ(trim_unicode_space(" a b "), "a b");
  EXPECT_EQ(trim_unicode_space(nbsp + ideographic), "");
  // U+200B is not white space, so trimming stops at once and nothing is removed.
  EXPECT_EQ(trim_unicode_space(zero_width + "k"), zero_width + "k");
  // The FF byte fails to decode, so the whole text comes back with its spaces kept.
  EXPECT_EQ(trim_unicode_space(" \xff "), " \xff ");  // not UTF-8: as it is
}

}  // namespace
}  // namespace vantae
