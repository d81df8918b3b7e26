// The bounded read of a program's own file against what can be planted at its name on POSIX: a
// FIFO must not hang it, a device must not fill its memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ReadRegularFile, RefusesAFifoOrADeviceAtOnce) {
  const vantae::testing::TempDir temp("vantae-regular-");
  const fs::path& dir = temp.path();
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink("/dev/null", dir / "null");
  fs::create_symlink(dir / "fifo", dir / "to-fifo");

  for (const char* name : {"fifo", "to-fifo", "zero", "null"}) {
    const fs::path path = dir / name;
    std::packaged_task<vantae::Result<std::string>()> read(
        [path] { return read_regular_file(path, 1 << 20); });
    auto answer = read.get_future();
    std::thread reader(std::move(read));
    if (answer.wait_for(10s) != std::future_status::ready) {
      // Release a reader blocked in opening the FIFO, so that the failure does not hang.
      const int writer = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << name << ": the read waited";
    }
    reader.join();
    auto got = answer.get();
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), "not a regular file") << name;
  }
}

}  // namespace
}  // namespace platform
