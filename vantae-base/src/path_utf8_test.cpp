#include "vantae/path_utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(PathUtf8, WellFormedTextRoundTripsAndSplitsIntoTheSameNames) {
  const std::string names[] = {
      "plain.txt",
      "caf\xc3\xa9",                   // two-byte sequence
      "\xe6\xb8\xb8\xe6\x88\x8f",      // three-byte sequences
      "\xf0\x9f\x8e\xae.pak",          // outside the BMP: a surrogate pair on Windows
      "data/\xc3\xa9t\xc3\xa9/a.bin",  // folders
  };
  for (const std::string& text : names) {
    const std::filesystem::path path = path_from_utf8(text);
    EXPECT_EQ(path_to_utf8(path), text);
    EXPECT_EQ(path_to_utf8(path.filename()), text.substr(text.rfind('/') + 1)) << text;
  }
  EXPECT_EQ(path_to_utf8(path_from_utf8("")), "");
}

}  // namespace
}  // namespace vantae
