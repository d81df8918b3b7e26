#include "vantae/display_path.h"

#include <string>

#include <gtest/gtest.h>

#include "vantae/utf8.h"

namespace vantae {
namespace {

// The replacement that a shown path gets for what UTF-8 cannot spell.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
      {"a\xff_", "a\xef\xbf\xbd_"},
      {"\xe2\x82", "\xef\xbf\xbd"},                              // cut short: one mark
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(to_lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantae
