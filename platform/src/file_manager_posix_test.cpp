#include "platform/file_manager.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Stand-ins for gdbus and xdg-open on PATH, each recording its arguments one per line.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    // An unset PATH is kept as nullopt, so TearDown unsets it again rather than setting it empty.
    old_path_ = environment_variable("PATH");
    (void)set_environment_variable("PATH", (dir_ / "bin").string());
  }
  void TearDown() override { (void)set_environment_variable("PATH", old_path_); }

  void install(const std::string& name, int exit_code) {
    fs::path tool = dir_ / "bin" / name;
    // The arguments go to a .tmp file that is then moved to .args, so `.args` only ever appears
    // complete and `recorded` never reads half a list.
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << (dir_ / (name + ".tmp")).string() << "\n/bin/mv "
                        << (dir_ / (name + ".tmp")) << ' ' << (dir_ / (name + ".args")) << "\nexit "
                        << exit_code << "\n";
    // Without the execute bit the PATH search would skip the script.
    fs::permissions(tool, fs::perms::owner_all);
  }

  // The recorded arguments of `name`, waiting a bounded time for them.
  std::string recorded(const std::string& name, std::chrono::seconds limit) {
    fs::path file = dir_ / (name + ".args");
    auto deadline = std::chrono::steady_clock::now() + limit;
    // If the file never appears, the ifstream fails to open and an empty string comes back, which
    // is how an unstarted tool shows.
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  vantae::testing::TempDir dir_{"vantae-fm-"};
  std::optional<std::string> old_path_;
};

TEST_F(FileManagerTest, AsksTheDesktopFileManagerToSelectTheFile) {
  install("gdbus", 0);
  install("xdg-open", 0);
  // The space, apostrophe and percent sign come out in the URI as %20, %27 and %25.
  ASSERT_TRUE(show_in_file_manager("/home/u/.config/QEL Vantae/it's 100%.json"));
  EXPECT_EQ(recorded("gdbus", std::chrono::seconds(10)),
            "call\n--session\n--timeout\n10\n--dest\norg.freedesktop.FileManager1\n"
            "--object-path\n/org/freedesktop/FileManager1\n--method\n"
            "org.freedesktop.FileManager1.ShowItems\n"
            "['file:///home/u/.config/QEL%20Vantae/it%27s%20100%25.json']\n''\n");
  // The call succeeded, so the folder is not opened as well.
  EXPECT_EQ(recorded("xdg-open", std::chrono::seconds(1)), "");
}

TEST_F(FileManagerTest, FallsBackToOpeningTheFolder) {
  // No file manager on the bus (the call fails), or no gdbus at all.
  for (bool with_gdbus : {true, false}) {
    // Both runs share one folder, so the last run's record and gdbus are cleared first.
    fs::remove(dir_ / "xdg-open.args");
    fs::remove(dir_ / "bin" / "gdbus");
    if (with_gdbus) install("gdbus", 1);
    install("xdg-open", 0);
    ASSERT_TRUE(show_in_file_manager("/tmp/QEL Vantae/launcher.config.json"));
    // Only the parent folder of the file is passed to xdg-open.
    EXPECT_EQ(recorded("xdg-open", std::chrono::seconds(10)), "/tmp/QEL Vantae\n") << with_gdbus;
  }
}

// No script is installed, so PATH finds no tool and the start fails with ENOENT.
TEST_F(FileManagerTest, FailsWhenNothingCanBeStarted) {
  auto shown = show_in_file_manager("/tmp/x.json");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().os_error(), ENOENT);
}

}  // namespace
}  // namespace platform
