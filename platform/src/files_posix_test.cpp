#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "file_content.h"
#include "files_test_codes.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "temp_dir.h"

namespace platform {

const int kNotFound = ENOENT;
const int kFolderAsFile = EISDIR;
const int kFileOnTheWay = ENOTDIR;
const int kNotEmpty = ENOTEMPTY;
const int kNotAFolder = ENOTDIR;
const int kLockHeld = EWOULDBLOCK;

namespace {

namespace fs = std::filesystem;
using vantae::testing::file_content;

class PosixFilesTest : public ::testing::Test {
 protected:
  vantae::testing::TempDir temp_{"vantae-files-"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(PosixFilesTest, MetadataAndListingNeverFollowLinksUnlessAsked) {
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
}

// A writing open never writes through a link at the final name: the link goes and a new file
// takes its place, whether the link names a file or nothing. Only `FinalLink::kFollow` writes
// the file the link names.
TEST_F(PosixFilesTest, WritingOpensReplaceALinkAtTheName) {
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
    EXPECT_EQ(file_content(path), "new");
    if (c.outside_exists) {
      EXPECT_EQ(file_content(outside), "precious");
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
  EXPECT_EQ(file_content(dir_ / "named"), "through");

  // Links on the way to the name are followed as before; only the final name is checked.
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via");
  ASSERT_TRUE(File::open(dir_ / "via" / "f", OpenMode::kTruncate));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "real" / "f")));
}

// Only a regular file opens, and no open waits for a FIFO's other end. A writing open replaces a
// FIFO at the name (with or without a reader on it) as it replaces a link; reading, or writing a
// user's own file through `FinalLink::kFollow`, fails instead.
TEST_F(PosixFilesTest, OnlyRegularFilesOpenAndNoOpenWaitsForAPipe) {
  const fs::path fifo = dir_ / "fifo";
  const fs::path to_device = dir_ / "to-device";
  fs::create_symlink("/dev/zero", to_device);
  struct Case {
    const char* label;
    fs::path path;
    OpenMode mode;
    FinalLink final_link;
    bool reader;    // a reader holds the FIFO open
    bool replaced;  // else the open fails
  };
  const Case cases[] = {
      {"read a FIFO", fifo, OpenMode::kRead, FinalLink::kReplace, false, false},
      {"read a FIFO held open", fifo, OpenMode::kRead, FinalLink::kReplace, true, false},
      {"read a link to a device", to_device, OpenMode::kRead, FinalLink::kReplace, false, false},
      {"append to a FIFO", fifo, OpenMode::kAppend, FinalLink::kReplace, false, true},
      {"truncate a FIFO", fifo, OpenMode::kTruncate, FinalLink::kReplace, false, true},
      {"truncate a FIFO with a reader", fifo, OpenMode::kTruncate, FinalLink::kReplace, true, true},
      {"follow into a FIFO", fifo, OpenMode::kTruncate, FinalLink::kFollow, false, false},
      {"follow into a FIFO with a reader", fifo, OpenMode::kAppend, FinalLink::kFollow, true,
       false},
      {"follow a link to a device", to_device, OpenMode::kTruncate, FinalLink::kFollow, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The other end, opened without waiting: a reader always opens, and then a writer can.
    const int peer = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    auto file = File::open(c.path, c.mode, c.final_link);
    if (c.replaced) {
      ASSERT_TRUE(file) << file.error().message();
      ASSERT_TRUE(file->write("new"));
      ASSERT_TRUE(file->close());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.path)));
      EXPECT_EQ(file_content(c.path), "new");
    } else {
      ASSERT_FALSE(file);
      if (c.path == fifo && c.mode != OpenMode::kRead && !c.reader) {
        EXPECT_EQ(file.error().os_error(), ENXIO);  // no reader: the system's own refusal
      } else {
        EXPECT_EQ(file.error().message(), kNotARegularFile);
      }
      EXPECT_EQ(link_info(c.path).value().kind,
                c.path == fifo ? FileKind::kOther : FileKind::kLink);
    }
    if (peer >= 0) ::close(peer);
  }
}

// An open folder keeps acting on the folder it opened: after the folder is moved away and its
// name is swapped for a link, removals through the handle still land in the moved folder, and
// neither opening nor removing a child follows a link.
TEST_F(PosixFilesTest, FolderActsOnItsOwnEntriesAndNeverFollowsALink) {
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

  ASSERT_TRUE(folder.remove_file("a"));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "a"));
  EXPECT_EQ(file_content(outside / "a"), "keep");
  EXPECT_EQ(folder.remove_empty_folder("to-outside").error().os_error(), ENOTDIR);
  ASSERT_TRUE(folder.remove_file("to-outside"));
  EXPECT_TRUE(fs::exists(outside / "sub"));
  EXPECT_EQ(walk->remove_empty_folder("data").error().os_error(), ENOTDIR);
  EXPECT_TRUE(fs::is_symlink(dir_ / "walk" / "data"));
  ASSERT_TRUE(folder.remove_empty_folder("empty"));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "empty"));
}

// The system drops a killed holder's lock.
TEST_F(PosixFilesTest, ExclusiveLockDiesWithItsProcess) {
  const fs::path path = dir_ / "lock";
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
}

TEST(PosixEnvironment, SetButEmptyIsSet) {
  ::setenv("VANTAE_FILES_TEST_EMPTY", "", 1);
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_UNSET_NAME"), std::nullopt);
  ::unsetenv("VANTAE_FILES_TEST_EMPTY");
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
