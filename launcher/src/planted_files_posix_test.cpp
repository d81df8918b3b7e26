// What can be planted at the launcher's own files on POSIX: a FIFO, a link to a FIFO or to a
// device, at the settings file and at the install state file, and files past their bounds. A
// planted file reads as an unreadable one: the settings are the defaults, the state is null.
// None may hang the launcher, end it, or fill its memory.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "planted_files_test_support.h"
#include "settings_test_support.h"
#include "status.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::AddressSpaceLimit;
using testing::sample_config;
using testing::SettingsHome;
using testing::within;
using namespace std::chrono_literals;

constexpr auto kLimit = 10s;
// Far more than any of these reads needs, far less than a read without end takes.
constexpr std::uint64_t kHeadroom = std::uint64_t{512} << 20;

// What is planted at a name, and the FIFO that a blocked reader of it waits on.
struct Plant {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& fifo)> make;
};

const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"a FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [](const fs::path& at, const fs::path& fifo) {
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, at);
       }},
      {"a link to /dev/zero",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
      {"a link to /dev/urandom",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/urandom", at); }},
  };
  return all;
}

class PlantedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = sample_config(home_.root());
    fs::create_directories(state_path().parent_path());
  }
  fs::path state_path() const {
    return fs::path(config_.install_dir) / ".vantae-patch" / "state.json";
  }
  // A link's FIFO, or the planted FIFO itself.
  static fs::path fifo_for(const fs::path& at) {
    return fs::is_fifo(fs::symlink_status(at)) ? at : fs::path(at.string() + ".fifo");
  }

  SettingsHome home_;
  LauncherConfig config_;
};

TEST_F(PlantedFiles, SettingsThatAreNoRegularFileAreTheDefaultsAndASaveReplacesThem) {
  const LauncherConfig defaults = default_config().value();
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(plant.name);
    fs::create_directories(home_.file().parent_path());
    const fs::path fifo = home_.file().string() + ".fifo";
    plant.make(home_.file(), fifo);
    AddressSpaceLimit limit(kHeadroom);
    EXPECT_EQ(within(kLimit, fifo_for(home_.file()), [] { return load_config(); }).value(),
              defaults);
    // A save reads the old file first, to keep one that holds something else than settings.
    ASSERT_TRUE(within(kLimit, fifo_for(home_.file()), [&] { return save_config(config_); }));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home_.file())));
    EXPECT_EQ(load_config().value(), config_);
    fs::remove(home_.file());
    fs::remove(fifo);
  }
}

TEST_F(PlantedFiles, AStateThatIsNoRegularFileIsNoState) {
  ASSERT_TRUE(save_config(config_));
  for (const Plant& plant : plants()) {
    SCOPED_TRACE(plant.name);
    const fs::path fifo = state_path().string() + ".fifo";
    plant.make(state_path(), fifo);
    AddressSpaceLimit limit(kHeadroom);
    auto status = within(kLimit, fifo_for(state_path()), [] { return build_status(false); });
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_FALSE(status->state);
    EXPECT_EQ(status->config, config_);
    fs::remove(state_path());
    fs::remove(fifo);
  }
}

TEST_F(PlantedFiles, SettingsPastTheirBoundAreTheDefaults) {
  const std::string text = config_to_pretty_json(config_);
  // JSON white space after the record keeps it readable; only the length differs.
  home_.write(text + std::string(kMaxSettingsFileBytes - text.size(), '\n'));
  EXPECT_EQ(load_config().value(), config_) << "exactly at the bound";
  home_.write(text + std::string(kMaxSettingsFileBytes - text.size() + 1, '\n'));
  EXPECT_EQ(load_config().value(), default_config().value()) << "one byte past it";
}

TEST_F(PlantedFiles, AStatePastItsBoundIsNoStateAndIsNotRead) {
  ASSERT_TRUE(save_config(config_));
  {
    // A valid state, then a hole up to one byte past the bound: nothing on the disk.
    std::ofstream(state_path(), std::ios::binary) << R"({"channel":"beta","version":"1"})";
  }
  fs::resize_file(state_path(), kMaxStateFileBytes + 1);
  AddressSpaceLimit limit(kHeadroom);
  auto status = build_status(false);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->state);
}

}  // namespace
}  // namespace launcher
