#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "vantae/atomic_write.h"
#include "vantae/path_utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// The temporary name keeps the target's exact UTF-16 name; only an extension that UTF-8 cannot
// spell is left out of it.
TEST(AtomicWriteWin32, AtomicTempPathKeepsTheNativeName) {
  EXPECT_EQ(atomic_temp_path(fs::path(L"C:\\g\\a\xd800.json")).native(),
            std::wstring(L"C:\\g\\a\xd800.json.tmp"));
  EXPECT_EQ(atomic_temp_path(fs::path(L"C:\\g\\x.\xd800")).native(),
            std::wstring(L"C:\\g\\x.write.tmp"));
}

// A name from UTF-8 text lands on disk as that name, not as its bytes read in the local code
// page.
TEST(AtomicWriteWin32, WriteAtomicWritesTheUtf8Name) {
  const testing::TempDir dir("atomic-write-");
  const fs::path target = dir / path_from_utf8("caf\xc3\xa9 \xe6\xb8\xb8.json");
  ASSERT_TRUE(write_atomic(target, "{}"));
  const fs::path on_disk = dir.path() / L"caf\u00e9 \u6e38.json";
  std::ifstream in(on_disk, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  EXPECT_FALSE(fs::exists(dir.path() / L"caf\u00e9 \u6e38.json.tmp"));
}

}  // namespace
}  // namespace vantae
