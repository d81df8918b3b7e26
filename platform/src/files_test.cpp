/*
 * Exercises the platform file layer against a real temporary folder: opening files to read, append
 * or truncate, positioned writes, reading to the end, replacement of a hard link at a written
 * name, system error codes passed through unchanged, folder creation, listing and removal,
 * exclusive locks, the program's location and environment variables. Each fixture test runs in its
 * own fresh folder and checks results through std::filesystem and file_content rather than through
 * the layer under test. The expected error codes come from files_test_codes.h, which each system's
 * test file defines, so the same assertions hold on each system.
 */
#include "platform/files.h"

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_content.h"
#include "files_test_codes.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using vantae::testing::file_content;

// Gives each test a fresh temporary folder under the prefix passed to TempDir.
class FilesTest : public ::testing::Test {
 protected:
  vantae::testing::TempDir temp_{"vantae-files-"};
  // A reference into temp_; it is valid only because temp_ is declared, and so constructed, before
  // it.
  const fs::path& dir_ = temp_.path();
};

TEST_F(FilesTest, WritesAppendsTruncatesAndReadsBack) {
  const fs::path path = dir_ / "f.bin";
  {
    auto file = File::open(path, OpenMode::kTruncate);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("hello world"));
    // Replaces the lowercase w at offset 6 in place, giving "hello World"; the file still holds 11
    // bytes.
    ASSERT_TRUE(file->write_at("W", 6));
    ASSERT_TRUE(file->write("!"));  // at the position that write_at left alone
    // The 11 bytes plus the "!" written at offset 11 make 12.
    EXPECT_EQ(file->size().value(), 12u);
    ASSERT_TRUE(file->sync());
    // Returns nothing, so the test can only call it and carry on.
    file->start_writeback(0, 12);
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->is_open());
  }
  {
    // Append keeps the 12 bytes and adds "?" after them, giving 13.
    auto file = File::open(path, OpenMode::kAppend);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("?"));
    ASSERT_TRUE(file->sync());
  }
  EXPECT_EQ(file_content(path), "hello World!?");

  auto file = File::open(path, OpenMode::kRead);
  ASSERT_TRUE(file);
  file->advise_sequential();
  char buffer[64];
  std::string read;
  // Reads in pieces of 5: the 13 bytes come as 5, 5 and 3, then a read of 0 marks the end.
  for (;;) {
    auto n = file->read(buffer, 5);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, "hello World!?");

  // Truncating empties the existing file even while `file` still holds it open for reading.
  auto again = File::open(path, OpenMode::kTruncate);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size().value(), 0u);
}

// A writing open never writes through a hard link at the name: its other name may lie anywhere
// the planter chose. The name gets a file of its own; the other keeps its content. A user's own
// file, opened with `FinalLink::kFollow`, is written as it is.
TEST_F(FilesTest, WritingOpensReplaceAHardLinkAndLeaveItsOtherNameAlone) {
  const fs::path outside = dir_ / "outside";
  const fs::path path = dir_ / "planted";
  for (const OpenMode mode : {OpenMode::kAppend, OpenMode::kTruncate}) {
    SCOPED_TRACE(mode == OpenMode::kAppend ? "append" : "truncate");
    // Clears the names left by the previous mode's pass; a missing name is no error here.
    fs::remove(outside);
    fs::remove(path);
    std::ofstream(outside) << "precious";
    fs::create_hard_link(outside, path);
    // Before the open, both the followed and the unfollowed query see one file with two names.
    EXPECT_EQ(file_info(path).value().links, 2u);
    EXPECT_EQ(link_info(path).value().links, 2u);

    auto file = File::open(path, mode);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("new"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(file_content(path), "new");
    EXPECT_EQ(file_content(outside), "precious");
    // After the open each name has a file of its own, so each counts one link.
    EXPECT_EQ(file_info(path).value().links, 1u);
    EXPECT_EQ(file_info(outside).value().links, 1u);
  }

  fs::remove(path);
  fs::create_hard_link(outside, path);
  // A reading open is left as it is, hard link or not.
  auto read = File::open(path, OpenMode::kRead);
  ASSERT_TRUE(read);
  auto followed = File::open(path, OpenMode::kAppend, FinalLink::kFollow);
  ASSERT_TRUE(followed);
  ASSERT_TRUE(followed->write("!"));
  ASSERT_TRUE(followed->close());
  // The append went into the shared file, so the other name sees it.
  EXPECT_EQ(file_content(outside), "precious!");
}

TEST_F(FilesTest, FailuresAreTheSystemsErrors) {
  const auto missing = File::open(dir_ / "missing", OpenMode::kRead);
  ASSERT_FALSE(missing);
  // The chain holds exactly one entry, the system's own text for the code.
  EXPECT_EQ(missing.error().chain(), std::vector<std::string>{vantae::os_error_text(kNotFound)});
  EXPECT_EQ(missing.error().os_error(), kNotFound);

  const auto folder = File::open(dir_, OpenMode::kRead);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), vantae::os_error_text(kFolderAsFile));

  EXPECT_EQ(remove_file(dir_ / "missing").error().os_error(), kNotFound);
  EXPECT_EQ(file_info(dir_ / "missing").error().os_error(), kNotFound);
  EXPECT_FALSE(path_exists(dir_ / "missing"));
  std::ofstream(dir_ / "plain") << "x";
  // A plain file stands where a parent folder should be.
  EXPECT_EQ(create_folders(dir_ / "plain" / "sub").error().message(),
            vantae::os_error_text(kFileOnTheWay));
  fs::create_directories(dir_ / "full" / "x");
  EXPECT_EQ(remove_empty_folder(dir_ / "full").error().os_error(), kNotEmpty);
  EXPECT_EQ(Folder::open(dir_ / "plain").error().os_error(), kNotAFolder);
}

TEST_F(FilesTest, ReplaceRemoveAndCreate) {
  ASSERT_TRUE(create_folders(dir_ / "a" / "b"));
  // Creating folders that already exist succeeds.
  ASSERT_TRUE(create_folders(dir_ / "a" / "b"));  // existing folders are fine
  std::ofstream(dir_ / "a" / "new") << "new";
  std::ofstream(dir_ / "a" / "old") << "old";
  // Renames "new" over "old", so "old" ends with the content "new" and the name "new" is gone.
  ASSERT_TRUE(replace_file(dir_ / "a" / "new", dir_ / "a" / "old"));
  EXPECT_EQ(file_content(dir_ / "a" / "old"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "a" / "new"));
  sync_folder_of(dir_ / "a" / "old");
  EXPECT_EQ(file_info(dir_ / "a" / "old").value().size, 3u);
  EXPECT_EQ(file_info(dir_ / "a").value().kind, FileKind::kFolder);
  ASSERT_TRUE(remove_file(dir_ / "a" / "old"));
  ASSERT_TRUE(remove_empty_folder(dir_ / "a" / "b"));
  // The folder is empty: "new" was renamed away, "old" removed, and "b" removed.
  EXPECT_EQ(fs::directory_iterator(dir_ / "a"), fs::directory_iterator());
}

// The entries of an open folder, listed, opened and removed by name.
TEST_F(FilesTest, FolderListsOpensAndRemovesItsEntries) {
  fs::create_directories(dir_ / "walk" / "empty");
  fs::create_directories(dir_ / "walk" / "full" / "x");
  std::ofstream(dir_ / "walk" / "file") << "12345";

  auto walk = Folder::open(dir_ / "walk");
  ASSERT_TRUE(walk) << walk.error().message();
  std::map<std::string, FileKind> seen;
  for (;;) {
    auto entry = walk->next();
    ASSERT_TRUE(entry) << entry.error().message();
    // An empty optional marks the end; a failed result is an error, not the end.
    if (!*entry) break;
    // Collected in a map, so the test does not depend on the order of the listing.
    seen[(*entry)->name.string()] = (*entry)->kind;
  }
  EXPECT_EQ(walk->next().value(), std::nullopt) << "the end stays the end";
  EXPECT_EQ(seen, (std::map<std::string, FileKind>{{"empty", FileKind::kFolder},
                                                   {"file", FileKind::kFile},
                                                   {"full", FileKind::kFolder}}));

  {
    auto empty = walk->open_folder("empty");
    // Checks both that the call succeeded and that it found a folder rather than a link.
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->next().value(), std::nullopt);
  }
  EXPECT_EQ(walk->open_folder("file").error().os_error(), kNotAFolder);
  EXPECT_EQ(walk->open_folder("missing").error().os_error(), kNotFound);
  // The failing calls come first, so "file" and "empty" still exist when they are removed below.
  EXPECT_EQ(walk->remove_empty_folder("full").error().os_error(), kNotEmpty);
  EXPECT_EQ(walk->remove_empty_folder("missing").error().os_error(), kNotFound);
  EXPECT_EQ(walk->remove_file("missing").error().os_error(), kNotFound);
  ASSERT_TRUE(walk->remove_file("file"));
  ASSERT_TRUE(walk->remove_empty_folder("empty"));
  EXPECT_FALSE(fs::exists(dir_ / "walk" / "file"));
  EXPECT_FALSE(fs::exists(dir_ / "walk" / "empty"));
  EXPECT_TRUE(fs::exists(dir_ / "walk" / "full" / "x"));
}

// One holder at a time, also when the other is a second open in this process; closing the
// holder frees the lock.
TEST_F(FilesTest, ExclusiveLockHasOneHolder) {
  const fs::path path = dir_ / "lock";
  auto first = File::open(path, OpenMode::kAppend);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->try_lock_exclusive());
  ASSERT_TRUE(first->try_lock_exclusive()) << "taking a held lock again through its holder";

  auto second = File::open(path, OpenMode::kAppend);
  ASSERT_TRUE(second);
  const auto refused = second->try_lock_exclusive();
  // A second open of the same file in this process is refused as well.
  ASSERT_FALSE(refused);
  // held_elsewhere tells a lock held by another open apart from other failures.
  EXPECT_TRUE(refused.error().held_elsewhere);
  EXPECT_EQ(refused.error().error.message(), vantae::os_error_text(kLockHeld));
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(second->try_lock_exclusive());
  File moved = std::move(*second);
  // Taking the lock again through the moved-to file succeeds because its held state moved with it.
  ASSERT_TRUE(moved.try_lock_exclusive()) << "the lock moves with the file";
  ASSERT_TRUE(moved.close());
  EXPECT_EQ(file_content(path), "") << "locking writes nothing";
}

TEST(ProgramLocation, ExecutableAndWorkingFolder) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_TRUE(exe->filename().string().ends_with(executable_suffix()));
  // Must match the working folder that std::filesystem reports.
  EXPECT_EQ(working_folder().value(), fs::current_path());
}

// What the setter sets is what the reader reads, on both systems: text that is not ASCII, the
// empty text (set, not removed), a value longer than a first guess of its size, and removal.
TEST(Environment, SetThenReadBackThenRemove) {
  const std::string name = "VANTAE_FILES_TEST_SETTER";
  // Non-ASCII text, the empty text and 5000 characters, which is more than the first buffer of 64
  // wide characters that the Windows reader tries.
  for (const std::string& value :
       {std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::string(), std::string(5000, 'v')}) {
    SCOPED_TRACE(value.size());
    ASSERT_TRUE(set_environment_variable(name, value));
    EXPECT_EQ(environment_variable(name), value);
  }
  ASSERT_TRUE(set_environment_variable(name, std::nullopt));
  EXPECT_EQ(environment_variable(name), std::nullopt);
  // Removing a variable that is not set also succeeds.
  EXPECT_TRUE(set_environment_variable(name, std::nullopt)) << "removing what is not set";
}

}  // namespace
}  // namespace platform
