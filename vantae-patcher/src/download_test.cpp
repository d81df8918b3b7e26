/*
 * Tests part_file_path. The part file sits beside its target and is named after the target's name,
 * the first twelve characters of the digest with their case kept, and ".part". Targets with no
 * file name and digests that are too short are refused with fixed messages.
 */
#include "download.h"

#include <gtest/gtest.h>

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
  // "/game/dir/" ends in a slash and so has an empty file name. "abcdef01234" has eleven
  // characters, one fewer than the twelve a name takes.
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

}  // namespace
}  // namespace vantae
