#include "part_file.h"

#include <gtest/gtest.h>

#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

ChangedFile entry(std::filesystem::path target, std::string sha256) {
  return ChangedFile{"key", std::move(sha256), 0, false, std::move(target)};
}

TEST(PartFilePath, NamesThePartFileAfterTheTargetAndTheDigestAsWritten) {
  auto part = part_file_path(entry("/game/data/level.pak", "ABCdef0123456789ffff"));
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(*part, std::filesystem::path("/game/data/level.pak.ABCdef012345.part"));
}

TEST(PartFilePath, RefusesTargetsWithoutAUsableNameAndShortDigests) {
  const std::string sha(64, 'a');
  struct Case {
    std::filesystem::path target;
    std::string sha256;
    const char* message;
  };
  const Case cases[] = {
      {"/game/dir/", sha, "target path has no utf-8 file name"},
      {"/game/a.bin", "abcdef01234", "sha256 is unexpectedly short"},
  };
  for (const Case& c : cases) {
    auto part = part_file_path(entry(c.target, c.sha256));
    ASSERT_FALSE(part) << c.target;
    EXPECT_EQ(part.error().message(), c.message) << c.target;
  }
}

// A name of up to 237 units keeps its part file name whole; a longer one, whose part file name
// would pass the 255 a file name may have, gets one of at most 255 that still ends in
// ".{hash12}.part", keeps as much of the name as fits (whole characters only), and differs for
// names that differ only where they were cut.
TEST(PartFilePath, ShortensThePartFileNameOfANameTooLongForIt) {
  namespace fs = std::filesystem;
  const std::string sha = "0123456789ab" + std::string(52, 'c');
  const std::string suffix = ".0123456789ab.part";
  const auto part_name = [&](const std::string& name) {
    auto part = part_file_path(entry(fs::path("/game") / vantae::path_from_utf8(name), sha));
    EXPECT_TRUE(part) << part.error().message();
    EXPECT_EQ(part.value_or(fs::path()).parent_path(), fs::path("/game"));
    return vantae::path_to_utf8(part.value_or(fs::path()).filename());
  };
  EXPECT_EQ(part_name(std::string(237, 'n')), std::string(237, 'n') + suffix);
  // Four bytes and two UTF-16 units each: neither system can cut the last of these in its middle.
  std::string wide = std::string(201, 'x');
  for (int i = 0; i < 20; ++i) wide += "\xF0\x9F\x98\x80";
  for (const std::string& name :
       {std::string(238, 'n'), std::string(250, 'n') + ".pak", std::string(255, 'n'), wide}) {
    SCOPED_TRACE(name.size());
    const std::string part = part_name(name);
    EXPECT_LE(vantae::path_from_utf8(part).native().size(), 255u);
    EXPECT_TRUE(part.ends_with(suffix)) << part;
    EXPECT_TRUE(vantae::is_valid_utf8(part)) << part;
    const std::size_t mark = part.rfind('~');
    ASSERT_NE(mark, std::string::npos) << part;
    EXPECT_EQ(part.size() - mark, 1 + 16 + suffix.size()) << part;
    EXPECT_TRUE(name.starts_with(part.substr(0, mark))) << part;
    EXPECT_GE(mark, 200u) << part;
  }
  // Names alike up to the cut and the same digest: still two part files.
  EXPECT_NE(part_name(std::string(254, 'n') + "a"), part_name(std::string(254, 'n') + "b"));
}

}  // namespace
}  // namespace vantae
