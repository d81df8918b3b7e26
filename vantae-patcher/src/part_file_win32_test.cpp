#include <gtest/gtest.h>

#include "part_file.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

ChangedFile entry(fs::path target) {
  return ChangedFile{"key", std::string(64, 'a'), 0, false, std::move(target)};
}

// The part file's name is the target's UTF-16 name with the suffix, not a code page's reading of
// its UTF-8 bytes; a name with an unpaired surrogate has no UTF-8 form to build one from.
TEST(PartFilePathWin32, KeepsTheWideNameAndRefusesOneUtf8CannotSpell) {
  auto part = part_file_path(entry(fs::path(L"C:\\game\\caf\u00e9 \u6e38.pak")));
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->native(), std::wstring(L"C:\\game\\caf\u00e9 \u6e38.pak.aaaaaaaaaaaa.part"));

  auto unpaired = part_file_path(entry(fs::path(L"C:\\game\\bad\xd800.bin")));
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().message(), "target path has no utf-8 file name");
}

}  // namespace
}  // namespace vantae
