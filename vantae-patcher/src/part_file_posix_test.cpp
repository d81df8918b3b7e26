#include <gtest/gtest.h>

#include "part_file.h"

namespace vantae {
namespace {

// A POSIX name that is not UTF-8 cannot carry a part file name built from text.
TEST(PartFilePathPosix, RefusesANameThatIsNotUtf8) {
  auto part =
      part_file_path(ChangedFile{"key", std::string(64, 'a'), 0, false, "/game/bad\xff.bin"});
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().message(), "target path has no utf-8 file name");
}

}  // namespace
}  // namespace vantae
