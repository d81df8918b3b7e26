#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/streams.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:

  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  vantae::testing::TempDir temp_{"vantae-files-"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(FilesTest, WritesAppendsTruncatesAndReadsBack) {
  const fs::path path = dir_ / "f.bin";
  {
    auto file = File::open(path, OpenMode::kTruncate);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("hello world"));
    ASSERT_TRUE(file->write_at("W", 6));
    EXPECT_EQ(file->size().value(), 11u);
    ASSERT_TRUE(file->sync());
    file->start_writeback(0, 11);
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->is_open());
  }
  {
    auto file = File::open(path, OpenMode::kAppend);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("!"));
  }
  EXPECT_EQ(content(path), "hello World!");

  auto file = File::open(path, OpenMode::kRead);
  ASSERT_TRUE(file);
  file->advise_sequential();
  char buffer[64];
  std::string read;
  for (;;) {
    auto n = file->read(buffer, 5);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, "hello World!");

  auto again = File::open(path, OpenMode::kTruncate);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size().value(), 0u);
}

TEST_F(FilesTest, FailuresAreTheSystemsErrors) {
  const auto missing = File::open(dir_ / "missing", OpenMode::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
  EXPECT_EQ(missing.error().os_error(), ENOENT);

  const auto folder = File::open(dir_, OpenMode::kRead);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");

  EXPECT_EQ(remove_file(dir_ / "missing").error().os_error(), ENOENT);
  EXPECT_EQ(file_info(dir_ / "missing").error().os_error(), ENOENT);
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(create_folders(dir_ / "plain" / "sub").error().message(),
            "Not a directory (os error 20)");
  fs::create_directories(dir_ / "full" / "x");
  EXPECT_EQ(remove_empty_folder(dir_ / "full").error().os_error(), ENOTEMPTY);
}

TEST_F(FilesTest, MetadataAndListingNeverFollowLinksUnlessAsked) {
  std::ofstream(dir_ / "file") << "12345";
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "to-folder");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  EXPECT_EQ(file_info(dir_ / "file").value().size, 5u);
  EXPECT_EQ(file_info(dir_ / "to-folder").value().kind, FileKind::kFolder);
  EXPECT_EQ(link_info(dir_ / "to-folder").value().kind, FileKind::kLink);
  EXPECT_TRUE(path_exists(dir_ / "to-folder"));
  EXPECT_FALSE(path_exists(dir_ / "dangling"));
  EXPECT_EQ(link_info(dir_ / "dangling").value().kind, FileKind::kLink);

  auto reader = Folder::open(dir_);
  ASSERT_TRUE(reader);
  std::map<std::string, FileKind> seen;
  for (;;) {
    auto entry = reader->next();
    ASSERT_TRUE(entry);
    if (!*entry) break;
    seen[(*entry)->name.string()] = (*entry)->kind;
  }
  EXPECT_EQ(seen, (std::map<std::string, FileKind>{{"dangling", FileKind::kLink},
                                                   {"file", FileKind::kFile},
                                                   {"folder", FileKind::kFolder},
                                                   {"to-folder", FileKind::kLink}}));
  EXPECT_EQ(Folder::open(dir_ / "file").error().os_error(), ENOTDIR);
}

// A writing open never writes through a link at the final name: the link goes and a new file
// takes its place, whether the link names a file or nothing. Only `FinalLink::kFollow` writes
// the file the link names.
TEST_F(FilesTest, WritingOpensReplaceALinkAtTheName) {
  struct Case {
    const char* label;
    OpenMode mode;
    bool outside_exists;
  };
  for (const Case& c : {Case{"append, link to a file", OpenMode::kAppend, true},
                        Case{"truncate, link to a file", OpenMode::kTruncate, true},
                        Case{"append, dangling link", OpenMode::kAppend, false},
                        Case{"truncate, dangling link", OpenMode::kTruncate, false}}) {
    SCOPED_TRACE(c.label);
    const fs::path outside = dir_ / "outside";
    const fs::path path = dir_ / "planted";
    fs::remove(outside);
    fs::remove(path);
    if (c.outside_exists) std::ofstream(outside) << "precious";
    fs::create_symlink(outside, path);

    auto file = File::open(path, c.mode);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("new"));
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(content(path), "new");
    if (c.outside_exists) {
      EXPECT_EQ(content(outside), "precious");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    }
  }

  const fs::path mine = dir_ / "mine";
  fs::create_symlink(dir_ / "named", mine);
  auto followed = File::open(mine, OpenMode::kTruncate, FinalLink::kFollow);
  ASSERT_TRUE(followed);
  ASSERT_TRUE(followed->write("through"));
  EXPECT_TRUE(fs::is_symlink(mine));
  EXPECT_EQ(content(dir_ / "named"), "through");

  // Links on the way to the name are followed as before; only the final name is checked.
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via");
  ASSERT_TRUE(File::open(dir_ / "via" / "f", OpenMode::kTruncate));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "real" / "f")));
}

// An open folder keeps acting on the folder it opened: after the folder is moved away and its
// name is swapped for a link, removals through the handle still land in the moved folder, and
// neither opening nor removing a child follows a link.
TEST_F(FilesTest, FolderActsOnItsOwnEntriesAndNeverFollowsALink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "a") << "keep";
  fs::create_directories(dir_ / "walk" / "data" / "empty");
  std::ofstream(dir_ / "walk" / "data" / "a") << "prune";
  fs::create_directory_symlink(outside, dir_ / "walk" / "data" / "to-outside");

  auto walk = Folder::open(dir_ / "walk");
  ASSERT_TRUE(walk);
  auto data = walk->open_folder("data");
  ASSERT_TRUE(data && *data);
  Folder& folder = **data;

  fs::rename(dir_ / "walk" / "data", dir_ / "moved");
  fs::create_directory_symlink(outside, dir_ / "walk" / "data");
  EXPECT_EQ(walk->open_folder("data").value(), std::nullopt);
  EXPECT_EQ(folder.open_folder("to-outside").value(), std::nullopt);
  EXPECT_EQ(folder.open_folder("a").error().os_error(), ENOTDIR);
  EXPECT_EQ(folder.open_folder("missing").error().os_error(), ENOENT);

  ASSERT_TRUE(folder.remove_file("a"));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "a"));
  EXPECT_EQ(content(outside / "a"), "keep");
  EXPECT_EQ(folder.remove_empty_folder("to-outside").error().os_error(), ENOTDIR);
  ASSERT_TRUE(folder.remove_file("to-outside"));
  EXPECT_TRUE(fs::exists(outside / "sub"));
  EXPECT_EQ(walk->remove_empty_folder("data").error().os_error(), ENOTDIR);
  EXPECT_TRUE(fs::is_symlink(dir_ / "walk" / "data"));
  ASSERT_TRUE(folder.remove_empty_folder("empty"));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "empty"));
  EXPECT_EQ(folder.remove_empty_folder("missing").error().os_error(), ENOENT);
  fs::create_directories(dir_ / "moved" / "nonempty" / "x");
  EXPECT_EQ(folder.remove_empty_folder("nonempty").error().os_error(), ENOTEMPTY);
}

TEST_F(FilesTest, ReplaceRemoveAndCreate) {
  ASSERT_TRUE(create_folders(dir_ / "a" / "b"));
  ASSERT_TRUE(create_folders(dir_ / "a" / "b"));  // existing folders are fine
  std::ofstream(dir_ / "a" / "new") << "new";
  std::ofstream(dir_ / "a" / "old") << "old";
  ASSERT_TRUE(replace_file(dir_ / "a" / "new", dir_ / "a" / "old"));
  EXPECT_EQ(content(dir_ / "a" / "old"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "a" / "new"));
  sync_folder_of(dir_ / "a" / "old");
  ASSERT_TRUE(remove_file(dir_ / "a" / "old"));
  ASSERT_TRUE(remove_empty_folder(dir_ / "a" / "b"));
  EXPECT_EQ(fs::directory_iterator(dir_ / "a"), fs::directory_iterator());
}

// One holder at a time, whether the other is a second open in this process or another process;
// the system drops a killed holder's lock, and closing the holder frees it.
TEST_F(FilesTest, ExclusiveLockHasOneHolderAndDiesWithItsProcess) {
  const fs::path path = dir_ / "lock";
  auto first = File::open(path, OpenMode::kAppend);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->try_lock_exclusive());
  ASSERT_TRUE(first->try_lock_exclusive()) << "taking a held lock again through its holder";

  auto second = File::open(path, OpenMode::kAppend);
  ASSERT_TRUE(second);
  const auto refused = second->try_lock_exclusive();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held_elsewhere);
  EXPECT_EQ(refused.error().error.message(), vantae::os_error_text(EWOULDBLOCK));
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(second->try_lock_exclusive());
  ASSERT_TRUE(second->close());

  vantae::testing::ChildProcess holder([&path] {
    auto file = File::open(path, OpenMode::kAppend);
    if (!file || !file->try_lock_exclusive()) return 1;
    if (::write(1, "locked\n", 7) != 7) return 2;
    ::pause();
    return 0;
  });
  ASSERT_EQ(holder.read_line(std::chrono::seconds(10)), "locked");
  auto third = File::open(path, OpenMode::kAppend);
  ASSERT_TRUE(third);
  ASSERT_FALSE(third->try_lock_exclusive());
  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_TRUE(third->try_lock_exclusive());
  EXPECT_EQ(content(path), "") << "locking writes nothing";
}

TEST(ProgramLocation, ExecutableAndWorkingFolder) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_EQ(working_folder().value(), fs::current_path());
  ::setenv("VANTAE_FILES_TEST_EMPTY", "", 1);
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_UNSET_NAME"), std::nullopt);
}

TEST(OutputStream, NeverOpenedLostReaderAndWholeWrites) {
  ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(OutputStream(fds[1]).write("line\n").value(), Written::kAll);
  char buffer[8] = {};
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
  EXPECT_FALSE(OutputStream(fds[1]).is_terminal());
  ::close(fds[0]);
  const auto lost = OutputStream(fds[1]).write("x");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Broken pipe (os error 32)");
  OutputStream(fds[1]).write_best_effort("ignored");
  ::close(fds[1]);
  EXPECT_EQ(OutputStream(fds[1]).write("x").value(), Written::kNotOpen);
}

}  // namespace
}  // namespace platform
