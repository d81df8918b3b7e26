// The bounded read of a program's own file, the same on every system.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "files_test_codes.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsAFileUpToItsBoundAndRefusesALongerOne) {
  const vantae::testing::TempDir temp("vantae-regular-");
  const fs::path& dir = temp.path();
  // Longer than one read of the loop, so the bound is checked across reads.
  const std::string text = std::string(200 * 1024, 'x') + "end";
  std::ofstream(dir / "f", std::ios::binary) << text;
  std::ofstream(dir / "empty", std::ios::binary);
  fs::create_directory(dir / "folder");

  EXPECT_EQ(read_regular_file(dir / "f", text.size()).value(), text) << "exactly at the bound";
  EXPECT_EQ(read_regular_file(dir / "f", text.size() * 4).value(), text);
  EXPECT_EQ(read_regular_file(dir / "empty", 0).value(), "");

  auto longer = read_regular_file(dir / "f", text.size() - 1);
  ASSERT_FALSE(longer);
  EXPECT_NE(longer.error().os_error(), 0) << longer.error().message();
  EXPECT_FALSE(read_regular_file(dir / "f", 0));

  auto missing = read_regular_file(dir / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), kNotFound) << missing.error().message();
  EXPECT_FALSE(read_regular_file(dir / "folder", 100));
}

}  // namespace
}  // namespace platform
