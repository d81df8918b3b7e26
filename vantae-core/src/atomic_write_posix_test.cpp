#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "vantae/atomic_write.h"
#include "vantae/display_path.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A POSIX name is bytes; one that UTF-8 cannot spell is shown with U+FFFD, and an extension that
// is not UTF-8 is not kept in the temporary name.
TEST(AtomicWritePosix, NamesThatAreNotUtf8) {
  EXPECT_EQ(atomic_temp_path("/g/x.\xff\xfe"), fs::path("/g/x.write.tmp"));
  EXPECT_EQ(atomic_temp_path("/g/\xff.json"), fs::path("/g/\xff.json.tmp"));
  EXPECT_EQ(display_path(fs::path("/g/\xff.bin")), "/g/\xef\xbf\xbd.bin");
}

TEST(AtomicWritePosix, FailedWriteNamesTheTemporaryFileAndLeavesTheTarget) {
  const testing::TempDir dir("atomic-write-");
  // A file-size limit makes the kernel refuse the write with EFBIG part way through.
  put(dir / "state.json", "old");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto written = write_atomic(dir / "state.json", std::string(10000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().chain(),
              ElementsAre("write " + (dir / "state.json.tmp").string(), os_error_text(EFBIG)));
  EXPECT_EQ(get(dir / "state.json"), "old");
  EXPECT_EQ(fs::file_size(dir / "state.json.tmp"), 4096u);
}

}  // namespace
}  // namespace vantae
