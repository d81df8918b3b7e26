// Starting programs on Windows: the platform's argument echo, copied under the game's program
// names, stands in for the programs, and as explorer.exe beside the test program for the file
// manager (a program given by name is looked for in the caller's own folder first).

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config.h"
#include "launch.h"
#include "settings_test_support.h"
#include "shell/shell.h"
#include "vantae/error.h"
#include "vantae/path_utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

// The echo's report, once the file `record` has appeared (it is renamed into place whole).
std::optional<Json> wait_for_report(const fs::path& record) {
  // Once the bound passes without the file, the open below fails and the result is nullopt.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The file is read in binary mode, so its bytes reach the parser unchanged.
  std::ifstream in(record, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text parses to a discarded value instead of throwing, so
  // callers check is_object.
  return Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

fs::path echo() { return launcher_dir().value() / "vantae-stand-in-echo-args.exe"; }

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_dir());
    fs::create_directories(marks());
  }

  fs::path game_dir() const { return home_.root() / "game dir"; }
  fs::path marks() const { return home_.root() / "marks"; }

  fs::path write_program(const std::string& name) {
    const fs::path path = game_dir() / name;
    // copy_file with default options fails if the target exists, so each program name is written
    // once per test.
    fs::copy_file(echo(), path);
    return path;
  }

  // The next started child reports into marks()/`name`.
  fs::path record_next_into(const std::string& name) {
    const fs::path record = marks() / name;
    // The child inherits the environment, so the variable set here before a start decides where
    // that child reports.
    env_.set("VANTAE_STAND_IN_RECORD", path_to_string(record));
    return record;
  }

  testing::SettingsHome home_;
  testing::EnvGuard env_;
};

TEST_F(LaunchTest, EachPlayStartsAnInstanceInItsFolderWithoutArguments) {
  const fs::path game = write_program("QelVantae.exe");
  LauncherConfig config = testing::sample_config(home_.root());
  config.game_exe = path_to_string(game);
  home_.write(config_to_pretty_json(config));

  // The record is redirected before each play, so the two instances report into separate files.
  for (const std::string run : {"first.json", "second.json"}) {
    const fs::path record = record_next_into(run);
    auto started = play();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(*started);
    auto report = wait_for_report(record);
    ASSERT_TRUE(report && report->is_object()) << run;
    // argv holds only the program path, which shows the game was started without arguments.
    EXPECT_EQ((*report)["argv"], Json::array({path_to_string(game)})) << run;
    // equivalent compares the folders as files, not as strings, so a different spelling of the
    // same folder still matches.
    EXPECT_TRUE(
        fs::equivalent(vantae::path_from_utf8((*report)["cwd"].get<std::string>()), game_dir()))
        << (*report)["cwd"];
  }
}

TEST_F(LaunchTest, BareNameRunsInTheLauncherFolder) {
  write_program("QelSettings.exe");
  const fs::path record = record_next_into("bare.json");
  const fs::path old = fs::current_path();
  fs::current_path(game_dir());
  auto started = launch_program("QelSettings.exe", "Settings");
  fs::current_path(old);
  ASSERT_TRUE(started) << started.error().message();
  auto report = wait_for_report(record);
  ASSERT_TRUE(report && report->is_object());
  EXPECT_TRUE(
      fs::equivalent(vantae::path_from_utf8((*report)["cwd"].get<std::string>()), game_dir()))
      << (*report)["cwd"];
}

TEST_F(LaunchTest, FolderPassesTheCheckButCannotStart) {
  auto started = launch_program(path_to_string(game_dir()), "Game");
  ASSERT_FALSE(started);
  // Windows refuses a folder as a program with ERROR_ACCESS_DENIED, Wine with
  // ERROR_INVALID_HANDLE.
  const std::string message = started.error().message();
  // Either refusal is accepted; any other message fails the test and is printed.
  EXPECT_TRUE(message == vantae::os_error_text(ERROR_ACCESS_DENIED) ||
              message == vantae::os_error_text(ERROR_INVALID_HANDLE))
      << message;
}

class OpenConfigTest : public LaunchTest {
 protected:
  // The path that the file manager was asked to select.
  std::string selected(const fs::path& record) {
    auto report = wait_for_report(record);
    if (!report || !report->is_object()) return "";
    const Json& argv = (*report)["argv"];
    // The report must hold exactly the program and one argument; anything else returns an empty
    // string.
    if (argv.size() != 2) return "";
    const std::string select = argv[1];
    // "/select," is eight characters long, so substr(8) leaves only the path that follows it.
    return select.starts_with("/select,") ? select.substr(8) : "";
  }
};

TEST_F(OpenConfigTest, CreatesAMissingFileAsAnEmptyObjectAndSelectsIt) {
  ASSERT_FALSE(fs::exists(home_.file().parent_path()));
  const fs::path record = record_next_into("explorer.json");
  auto opened = open_config();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(home_.read(), "{}");
  EXPECT_EQ(selected(record), path_to_string(home_.file()));
  // Loading must not change the file: the next check reads it again as "{}".
  EXPECT_EQ(load_config().value(), default_config().value()) << "\"{}\" reads as the defaults";
  EXPECT_EQ(home_.read(), "{}");
}

TEST_F(OpenConfigTest, LeavesAnExistingFileUntouched) {
  const std::string text = "{ \"not\": \"a config\" }\n\n";
  home_.write(text);
  const auto before = fs::last_write_time(home_.file());
  const fs::path record = record_next_into("explorer.json");
  ASSERT_TRUE(open_config());
  EXPECT_EQ(selected(record), path_to_string(home_.file()));
  EXPECT_EQ(home_.read(), text);
  EXPECT_EQ(fs::last_write_time(home_.file()), before);
}

}  // namespace
}  // namespace launcher
