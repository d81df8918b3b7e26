// Links that another user of a shared install folder plants at the names the patcher writes: the
// real patcher against a real nginx never writes through them, and the install comes out right.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "nginx_server.h"

namespace vantae::e2e {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t kSize = 200000;

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    Manifest m = Channel::manifest("1");
    sha_ = channel_.add(m, "pak/data.bin", data_);
    empty_sha_ = channel_.add(m, "pak/empty.bin", "");
    channel_.publish(m);
    auto started = testing::NginxServer::start(channel_.root());
    ASSERT_TRUE(started) << started.error().message() << " " << started.error().causes().at(0);
    nginx_ = std::move(*started);
  }

  const std::string data_ = content(kSize, 7);
  std::string sha_;
  std::string empty_sha_;
  Channel channel_;
  testing::TempDir dir_;
  const fs::path install_ = dir_ / "game";
  const fs::path outside_ = dir_ / "victim" / "own.dat";
  std::unique_ptr<testing::NginxServer> nginx_;
};

// A link at a part file's name (naming a file shorter, longer or empty against the blob, which
// the run would resume from, restart or write whole), at the state file's temporary file, and at
// the run's lock file (naming a file that does not exist, which the run would create).
TEST_F(PlantedLinks, NothingOutsideIsWrittenTheLinkGoesAndTheInstallIsRight) {
  if (windows_target()) {
    GTEST_SKIP() << "Wine shows a Unix link to a file as a plain file, which no Windows program "
                    "can tell from one, and Wine cannot make a Windows link";
  }
  const fs::path target = install_ / "pak" / "data.bin";
  struct Case {
    const char* label;
    fs::path link;
    std::optional<std::string> outside;
  };
  const std::vector<Case> cases = {
      {"part file, empty outside file", part_path(target, sha_), ""},
      {"part file, shorter outside file", part_path(target, sha_), "the victim's own bytes"},
      {"part file, longer outside file", part_path(target, sha_), content(kSize + 1000, 9)},
      {"state file's temporary file", install_ / ".vantae-patch" / "state.json.tmp",
       "the victim's own bytes"},
      {"lock file", install_ / ".vantae-patch" / "lock", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(install_);
    fs::remove_all(outside_.parent_path());
    fs::create_directories(outside_.parent_path());
    if (c.outside) write_file(outside_, *c.outside);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(outside_, c.link);

    const auto run = run_patcher(patch_args(install_, nginx_->url(), channel_.public_key()));
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.outside) {
      EXPECT_EQ(read_file(outside_), c.outside);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside_)));
    }
    EXPECT_FALSE(fs::is_symlink(c.link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_file(target), data_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(part_path(target, sha_))));
    const fs::path state = install_ / ".vantae-patch" / "state.json";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
    EXPECT_THAT(read_file(state).value_or(""), HasSubstr("\"pak/data.bin\""));
  }
}

// A FIFO, a link to a device or a hard link to a file outside at each name the run opens: at a
// part file (of a blob, and of an empty one, which a run would take as complete), at the state
// file's temporary file, at the lock file, and at an empty target. No run waits on one or hashes
// without end, nothing outside is written, and the install comes out right.
TEST_F(PlantedLinks, NoRunWaitsOnAPipeOrWritesThroughAHardLink) {
  const fs::path target = install_ / "pak" / "data.bin";
  const fs::path empty = install_ / "pak" / "empty.bin";
  enum class Plant { kFifo, kDeviceLink, kHardLink };
  struct Case {
    const char* label;
    Plant plant;
    fs::path at;
  };
  const fs::path state_folder = install_ / ".vantae-patch";
  const std::vector<Case> cases = {
      {"FIFO at a part file", Plant::kFifo, part_path(target, sha_)},
      {"FIFO at an empty blob's part file", Plant::kFifo, part_path(empty, empty_sha_)},
      {"FIFO at an empty target", Plant::kFifo, empty},
      {"link to /dev/zero at an empty target", Plant::kDeviceLink, empty},
      {"FIFO at the state file's temporary file", Plant::kFifo, state_folder / "state.json.tmp"},
      {"FIFO at the lock file", Plant::kFifo, state_folder / "lock"},
      {"hard link at a part file (resumed)", Plant::kHardLink, part_path(target, sha_)},
      {"hard link at the state file's temporary file", Plant::kHardLink,
       state_folder / "state.json.tmp"},
  };
  const std::string own = "the victim's own bytes";
  for (const Case& c : cases) {
    // Windows has no FIFO or device node at a file's name; what Wine makes of a Unix one is its
    // own.
    if (windows_target() && c.plant != Plant::kHardLink) continue;
    SCOPED_TRACE(c.label);
    fs::remove_all(install_);
    fs::remove_all(outside_.parent_path());
    write_file(outside_, own);
    fs::create_directories(c.at.parent_path());
    switch (c.plant) {
      case Plant::kFifo:
        ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
        break;
      case Plant::kDeviceLink:
        fs::create_symlink("/dev/zero", c.at);
        break;
      case Plant::kHardLink:
        fs::create_hard_link(outside_, c.at);
        break;
    }

    const auto run = run_patcher(patch_args(install_, nginx_->url(), channel_.public_key()), {},
                                 std::chrono::seconds(30));
    if (run.status != 0) {
      ADD_FAILURE() << "status " << run.status << " (-1: killed after 30 s)\n" << run.err;
      continue;
    }
    EXPECT_EQ(read_file(outside_), own);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_file(target), data_);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(empty)));
    EXPECT_EQ(read_file(empty), "");
    for (const fs::path& part :
         {part_path(target, sha_), part_path(empty, empty_sha_), state_folder / "state.json.tmp"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << part;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_folder / "lock")));
    EXPECT_THAT(read_file(state_folder / "state.json").value_or(""),
                HasSubstr("\"pak/empty.bin\""));
  }
}

// Links in the install folder to a file and to a folder outside it: the prune removes nothing
// through them. Wine lists a Unix link to a folder as a reparse point but a link to a file as a
// plain file, which the Windows patcher cannot tell from one: it prunes the link itself.
TEST_F(PlantedLinks, PruneRemovesNothingThroughALink) {
  const fs::path victim = dir_ / "victim";
  write_file(victim / "own.dat", "own");
  write_file(victim / "folder" / "inner.dat", "inner");
  fs::create_directories(install_ / "mods");
  // Wine shows a POSIX link to a file as the file itself and removes the file it names, which no
  // Windows link does (those are reparse points, and Wine cannot make one): the Windows patcher
  // meets only the folder link here.
  const bool file_link = !windows_target();
  if (file_link) fs::create_symlink(victim / "own.dat", install_ / "mods" / "file-link");
  fs::create_directory_symlink(victim / "folder", install_ / "mods" / "folder-link");

  const auto run =
      run_patcher(patch_args(install_, nginx_->url(), channel_.public_key(), {"--prune"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(victim / "own.dat"), "own");
  EXPECT_EQ(read_file(victim / "folder" / "inner.dat"), "inner");
  EXPECT_TRUE(fs::is_symlink(install_ / "mods" / "folder-link"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("inner.dat")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("prune    mods/folder-link")));
  if (file_link) {
    EXPECT_TRUE(fs::is_symlink(install_ / "mods" / "file-link"));
  }
  EXPECT_EQ(read_file(install_ / "pak" / "data.bin"), data_);
}

}  // namespace
}  // namespace vantae::e2e
