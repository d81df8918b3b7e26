#include "platform/file_manager.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stand_ins/test_support.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::utf8;

// The build puts an argument echo named explorer.exe beside this program, and the search for a
// program given by name looks there first; it records its start in the file named by
// VANTAE_STAND_IN_RECORD, which it inherits.
nlohmann::json explorer_start(const std::string& path) {
  vantae::testing::TempDir dir("vantae-process-");
  const fs::path record = dir.path() / "explorer.json";
  testing::ScopedVariable variable("VANTAE_STAND_IN_RECORD", utf8(record));
  EXPECT_TRUE(show_in_file_manager(path));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return {};
  return nlohmann::json::parse(text.str());
}

TEST(FileManagerWin32, StartsExplorerWithTheFileSelected) {
  struct Case {
    std::string path;
    std::string command_line;
  };
  // One argument, quoted only when the path holds a space.
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Roaming\\QEL Vantae\\launcher.config.json",
       "explorer.exe \"/select,C:\\Users\\u\\AppData\\Roaming\\QEL Vantae\\launcher.config.json\""},
      {"C:\\games\\launcher.config.json", "explorer.exe /select,C:\\games\\launcher.config.json"},
  };
  for (const auto& c : cases) {
    auto started = explorer_start(c.path);
    ASSERT_TRUE(started.is_object()) << c.path;
    EXPECT_EQ(started["command_line"], c.command_line);
    EXPECT_EQ(started["argv"], nlohmann::json({"explorer.exe", "/select," + c.path}));
  }
}

TEST(FileManagerWin32, RelativePathIsMadeAbsolute) {
  auto started = explorer_start("QEL Vantae\\launcher.config.json");
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(started["argv"][1],
            "/select," + utf8(fs::current_path() / "QEL Vantae" / "launcher.config.json"));
}

}  // namespace
}  // namespace platform
