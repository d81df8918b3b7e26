/*
 * Tests write_atomic, atomic_temp_path and create_parent_dir, each fixture test in its own
 * temporary folder. Tests check the bytes written, the names left in the folder, and the context
 * chain an error carries. Errors are matched by the verb and shown path of the failing step,
 * followed by the system text for an errno value or a Windows code, so each test pins down the
 * step of the write that gave up.
 */
#include "vantae/atomic_write.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_content.h"
#include "os_error_expect.h"
#include "temp_dir.h"
#include "vantae/display_path.h"
#include "vantae/path_utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::expected_os_error;
using testing::kWinAccessDenied;

// Each test gets its own folder, made by testing::TempDir with the prefix "atomic-write-".
class AtomicWriteTest : public ::testing::Test {
 protected:
  // Lists only the folder's top-level names as UTF-8, sorted so that ElementsAre does not depend
  // on the order the directory iterator yields.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      out.push_back(path_to_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_{"atomic-write-"};
};

// Tracing "/g/archive.tar.gz": the last dot comes before "gz", which is text, so ".tmp" is added
// to the whole name. For "/g/.profile", the only dot is at index 0, which counts as no extension,
// so ".write.tmp" is added.
TEST(AtomicTempPath, ReplacesTheExtension) {
  const struct {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/g/.vantae-patch/state.json", "/g/.vantae-patch/state.json.tmp"},
      {"/g/state", "/g/state.write.tmp"},
      {"state", "state.write.tmp"},
      {"/g/archive.tar.gz", "/g/archive.tar.gz.tmp"},
      {"/g/.profile", "/g/.profile.write.tmp"},  // a leading dot starts no extension
      {"/g/name.", "/g/name..tmp"},              // an empty extension is still one
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

// The missing "game/.vantae-patch" folders are made, and after the rename the target's folder
// holds exactly one entry, so no temporary file is left beside it.
TEST_F(AtomicWriteTest, WriteAtomicCreatesFoldersAndLeavesOnlyTheTarget) {
  const fs::path target = dir_ / "game" / ".vantae-patch" / "state.json";
  ASSERT_TRUE(write_atomic(target, "{\"a\": 1}"));
  EXPECT_EQ(testing::file_content(target), "{\"a\": 1}");
  EXPECT_THAT(names(), ElementsAre("game"));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  // Zero bytes over an existing file leave it empty.
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// The stale 10000-byte "state.write.tmp" is truncated before "new" goes in, or the target would
// carry leftover bytes. "state.tmp" is untouched because "state" has no extension, so its
// temporary name is "state.write.tmp".
TEST_F(AtomicWriteTest, WriteAtomicReusesAStaleTemporaryFile) {
  testing::put_file_content(dir_ / "state.tmp", "ignored");
  testing::put_file_content(dir_ / "state.write.tmp", std::string(10000, 'x'));
  testing::put_file_content(dir_ / "state", "old");
  ASSERT_TRUE(write_atomic(dir_ / "state", "new"));
  EXPECT_EQ(testing::file_content(dir_ / "state"), "new");
  EXPECT_THAT(names(), ElementsAre("state", "state.tmp"));
}

// The failure comes from the replace step, so the error names the target rather than the temporary
// file, and the temporary file keeps the complete content.
TEST_F(AtomicWriteTest, FailedRenameNamesTheTargetAndKeepsTheTemporaryFile) {
  // A folder that holds something cannot be replaced by a file.
  const fs::path target = dir_ / "state.json";
  fs::create_directory(target);
  testing::put_file_content(target / "inside", "x");
  const auto written = write_atomic(target, "complete content");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().chain(), ElementsAre("replace " + display_path(target),
                                                   expected_os_error(EISDIR, kWinAccessDenied)));
  EXPECT_EQ(testing::file_content(dir_ / "state.json.tmp"), "complete content");
  EXPECT_EQ(testing::file_content(target / "inside"), "x");
}

// Two failures at different steps. A file in the parent chain fails in create_parent_dir, naming
// the target's parent with a nonzero OS error. A folder sitting at the temporary name fails at
// open, before the target is ever created.
TEST_F(AtomicWriteTest, WriteAtomicErrorsNameTheFailingPath) {
  testing::put_file_content(dir_ / "file", "x");
  const auto parent_is_file = write_atomic(dir_ / "file" / "sub" / "state.json", "x");
  ASSERT_FALSE(parent_is_file);
  EXPECT_EQ(parent_is_file.error().message(), "create " + display_path(dir_ / "file" / "sub"));
  EXPECT_NE(parent_is_file.error().os_error(), 0);

  fs::create_directory(dir_ / "state.json.tmp");
  const auto temp_is_folder = write_atomic(dir_ / "state.json", "x");
  ASSERT_FALSE(temp_is_folder);
  EXPECT_THAT(temp_is_folder.error().chain(),
              ElementsAre("create " + display_path(dir_ / "state.json.tmp"),
                          expected_os_error(EISDIR, kWinAccessDenied)));
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
}

// A bare name has no parent, so it succeeds without touching the disk. Only folders are made,
// never the file itself. A regular file in the chain fails, and the error names the parent that
// was passed in.
TEST_F(AtomicWriteTest, CreateParentDir) {
  EXPECT_TRUE(create_parent_dir("bare-name.part"));
  ASSERT_TRUE(create_parent_dir(dir_ / "a" / "b" / "c.part"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "c.part"));
  EXPECT_TRUE(create_parent_dir(dir_ / "a" / "b" / "c.part"));  // existing folders are fine

  testing::put_file_content(dir_ / "f", "x");
  const auto under_file = create_parent_dir(dir_ / "f" / "c.part");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "create " + display_path(dir_ / "f"));
}

}  // namespace
}  // namespace vantae
