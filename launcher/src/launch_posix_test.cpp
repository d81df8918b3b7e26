// Starting programs on POSIX: shell scripts stand in for the game's programs and for the
// desktop's file manager call.

#include "launch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config.h"
#include "file_content.h"
#include "settings_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantae::testing::file_content;

// Waits a bounded time until `dir` holds `count` files.
std::set<std::string> wait_for_files(const fs::path& dir, std::size_t count) {
  // The twenty-second bound keeps a child that never writes from hanging the test; on timeout the
  // set simply comes back short and the caller's size check fails.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::set<std::string> names;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass rebuilds the set from a fresh listing, so it holds only what the folder holds now.
    names.clear();
    std::error_code ec;
    // The error_code form turns a missing or unreadable folder into an empty listing instead of an
    // exception, and the loop goes on polling.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.ends_with(".tmp")) names.insert(name);
    }
    // The check is ">=", so extra runs still end the wait.
    if (names.size() >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  return names;
}

class LaunchTest : public ::testing::Test {
 protected:
  // The marks folder must exist beforehand: the script's redirection writes into it and does not
  // create folders.
  void SetUp() override {
    fs::create_directories(game_dir());
    fs::create_directories(marks());
  }

  // The space in the folder name checks that the child gets its folder whole.
  fs::path game_dir() const { return home_.root() / "game dir"; }
  fs::path marks() const { return home_.root() / "marks"; }

  // A stand-in game program that records its folder and its three streams, one file a run.
  fs::path write_program(const std::string& name) {
    fs::path path = game_dir() / name;
    // The shell expands "$$" to the child's process id, so each run writes its own record, such as
    // run.4321, and two plays give two names.
    const std::string record = marks().string() + "/run.$$";
    // The script writes three lines to record.tmp: pwd, the readlink targets of fds 0, 1 and 2
    // (one per line), and $#, the argument count. It then moves record.tmp over the record, so a
    // reader sees either nothing or the whole record.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                        << "printf '%s\\n%s\\n%s\\n' \"$(pwd)\" \"$streams\" \"$#\" > \"" << record
                        << ".tmp\"\n/bin/mv \"" << record << ".tmp\" \"" << record << "\"\n";
    // owner_all sets the owner's execute bit; without it the script could not be started at all.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  void configure(const std::function<void(LauncherConfig&)>& tweak) {
    // The sample config is rooted in the temporary home, and tweak changes only the fields a test
    // needs before it is written as that home's settings file.
    LauncherConfig config = testing::sample_config(home_.root());
    tweak(config);
    home_.write(config_to_pretty_json(config));
  }

  testing::SettingsHome home_;
};

TEST_F(LaunchTest, StartsDetachedWithNullStreamsInItsFolder) {
  fs::path game = write_program("QelVantae");
  configure([&](LauncherConfig& config) { config.game_exe = game.string(); });
  // Every call starts a new instance.
  ASSERT_TRUE(play());
  // The first instance may still be running, and a second play must start another one rather than
  // be refused.
  auto second = play();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(*second);
  // Two distinct records can only come from two processes, because each record is named by its
  // process id.
  auto runs = wait_for_files(marks(), 2);
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    // canonical is used because pwd in the child reports the resolved folder, while the temporary
    // root may be reached through a link.
    EXPECT_EQ(file_content(marks() / run),
              fs::canonical(game_dir()).string() + "\n/dev/null\n/dev/null\n/dev/null\n0\n");
  }
}

// With the current folder switched to the game folder, the bare name is found there, and the
// child's working folder is that same folder.
TEST_F(LaunchTest, BareNameRunsInTheLauncherFolder) {
  write_program("QelSettings");
  fs::path old = fs::current_path();
  fs::current_path(game_dir());
  auto started = launch_program("QelSettings", "Settings");
  // The old folder is restored before any assertion, so a failing check cannot leave the test
  // process inside the temporary folder.
  fs::current_path(old);
  ASSERT_TRUE(started) << started.error().message();
  auto runs = wait_for_files(marks(), 1);
  ASSERT_EQ(runs.size(), 1u);
  std::string record = file_content(marks() / *runs.begin());
  // Only the first line of the record, the child's pwd, is compared.
  EXPECT_EQ(record.substr(0, record.find('\n')), fs::canonical(game_dir()).string());
}

TEST_F(LaunchTest, FolderPassesTheCheckButCannotStart) {
  // The folder exists, so the existence check passes; only the start itself fails, and its error
  // is the system's text for EACCES.
  auto started = launch_program(game_dir().string(), "Game");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), vantae::os_error_text(EACCES));
}

// open_config with a stand-in for the desktop's file manager call on PATH.
class OpenConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::path gdbus = bin() / "gdbus";
    std::ofstream(gdbus) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin() / "args.tmp").string()
                         << "' && /bin/mv '" << (bin() / "args.tmp").string() << "' '"
                         << (bin() / "args").string() << "'\n";
    fs::permissions(gdbus, fs::perms::owner_all);
    env_.set("PATH", bin().string());
  }

  fs::path bin() const { return tools_.path() / "bin"; }

  // Waits up to twenty seconds for the args file, then returns the last argument line that starts
  // with "['", the one holding the URI. It returns an empty string when no such line exists.
  std::string shown_uri() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(bin() / "args") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::istringstream lines(file_content(bin() / "args"));
    std::string line;
    std::string uri;
    while (std::getline(lines, line)) {
      // rfind with a start position of 0 only matches at the front, so this is a prefix test.
      if (line.rfind("['", 0) == 0) uri = line;
    }
    return uri;
  }

  vantae::testing::TempDir tools_{"vantae-tools-"};
  testing::SettingsHome home_;
  testing::EnvGuard env_;
};

TEST_F(OpenConfigTest, CreatesAMissingFileAsAnEmptyObject) {
  ASSERT_FALSE(fs::exists(home_.file().parent_path()));
  auto opened = open_config();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(home_.read(), "{}");
  // The space in "QEL Vantae" appears as %20 in the file URI.
  EXPECT_EQ(shown_uri(),
            "['file://" + home_.root().string() + "/QEL%20Vantae/launcher.config.json']");
  // "{}" reads as the defaults; the file stays as it is.
  auto config = load_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, *default_config());
  EXPECT_EQ(home_.read(), "{}");
}

TEST_F(OpenConfigTest, LeavesAnExistingFileUntouched) {
  const std::string text = "{ \"not\": \"a config\" }\n\n";
  home_.write(text);
  // The write time is kept so the test can prove the file was not rewritten, even with the same
  // text.
  auto before = fs::last_write_time(home_.file());
  ASSERT_TRUE(open_config());
  EXPECT_FALSE(shown_uri().empty());
  EXPECT_EQ(home_.read(), text);
  EXPECT_EQ(fs::last_write_time(home_.file()), before);
}

// A settings file that is the player's own link to a file not made yet: the file it names is
// created, and the link stays.
TEST_F(OpenConfigTest, WritesThroughThePlayersOwnLink) {
  const fs::path kept = tools_.path() / "kept" / "settings.json";
  fs::create_directories(kept.parent_path());
  fs::create_directories(home_.file().parent_path());
  // The link is made while its target does not exist yet; only the target's folder does.
  fs::create_symlink(kept, home_.file());
  ASSERT_TRUE(open_config());
  EXPECT_FALSE(shown_uri().empty());
  EXPECT_TRUE(fs::is_symlink(home_.file()));
  EXPECT_EQ(file_content(kept), "{}");
}

}  // namespace
}  // namespace launcher
