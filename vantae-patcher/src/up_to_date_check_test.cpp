#include "up_to_date_check.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "vantae/sha256.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A tree whose files are, by turns, unchanged, missing, of another length, of the same length
// with other bytes, and a folder; every seventh is larger than the hash buffer, so the workers
// finish out of order.
class UpToDateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      const std::size_t length = i % 7 == 0 ? 300000 + i : 10 + i;
      const std::string bytes(length, static_cast<char>('a' + i % 26));
      const fs::path target = dir_ / ("f" + std::to_string(i));
      write(dir_ / "reference", bytes);
      digests_.push_back(*sha256_file(dir_ / "reference"));
      jobs_.push_back({target, length, {}});
      const int kind = i % 5;
      expected_.push_back(kind == 0);
      if (kind == 0) write(target, bytes);
      if (kind == 2) write(target, bytes + "x");
      if (kind == 3) write(target, std::string(length, '#'));
      if (kind == 4) fs::create_directories(target);
    }
    for (int i = 0; i < kFiles; ++i) jobs_[i].sha256 = digests_[i];
  }

  static constexpr int kFiles = 150;
  testing::TempDir dir_;
  std::vector<std::string> digests_;
  std::vector<UpToDateJob> jobs_;
  std::vector<bool> expected_;
};

TEST_F(UpToDateCheckTest, ResultsComeInStreamOrderWithinTheWindow) {
  struct Case {
    std::size_t workers;
    std::size_t window;
  };
  for (const Case c : {Case{0, 4}, Case{1, 1}, Case{4, 1}, Case{4, 3}, Case{8, 4096}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, window " + std::to_string(c.window));
    std::size_t taken = 0;
    std::atomic<std::size_t> handed{0};
    std::size_t most_ahead = 0;
    UpToDateCheck check(
        [&]() -> std::optional<UpToDateJob> {
          if (taken == jobs_.size()) return std::nullopt;
          most_ahead = std::max(most_ahead, taken - handed);
          return jobs_[taken++];
        },
        c.workers, c.window);
    EXPECT_EQ(check.worker_count(), c.workers);
    std::vector<bool> seen;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      auto result = check.next();
      ASSERT_TRUE(result);
      EXPECT_EQ(result->target, jobs_[i].target);
      seen.push_back(result->unchanged);
      ++handed;
    }
    EXPECT_FALSE(check.next());
    EXPECT_FALSE(check.next());
    EXPECT_EQ(seen, expected_);
    // `handed` may lag the check's own count by the one result in the caller's hands, which
    // frees the slot that lets a worker take one more.
    EXPECT_LE(most_ahead, c.window);
  }
}

TEST_F(UpToDateCheckTest, ASourceThatStopsIsNeverAskedAgain) {
  // The source stops where a key must not be hashed: nothing after it is taken.
  for (const std::size_t workers : {0, 4}) {
    std::atomic<int> calls{0};
    UpToDateCheck check(
        [&]() -> std::optional<UpToDateJob> {
          const int call = calls++;
          if (call == 3) return std::nullopt;
          return jobs_.at(call);
        },
        workers);
    for (int i = 0; i < 3; ++i) {
      auto result = check.next();
      ASSERT_TRUE(result);
      EXPECT_EQ(result->unchanged, expected_[i]);
    }
    EXPECT_FALSE(check.next());
    EXPECT_EQ(calls, 4);
  }
}

TEST_F(UpToDateCheckTest, DroppedBeforeTheEndStopsTheWorkers) {
  std::size_t taken = 0;
  UpToDateCheck check([&]() -> std::optional<UpToDateJob> { return jobs_[taken++ % jobs_.size()]; },
                      4, 8);
  ASSERT_TRUE(check.next());
  // The destructor must not wait for a stream that never ends.
}

}  // namespace
}  // namespace vantae
