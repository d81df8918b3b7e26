// What keeps one run from harming another or from being held for ever: the lock on the install
// folder and the floor under a request's speed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "patcher_request.h"
#include "fault_server.h"
#include "harness.h"
#include "platform/files.h"
#include "platform/http.h"

namespace vantae::e2e {
namespace {

using testing::FaultRoute;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::size_t kSize = 200000;

// A fault server publishing an unsigned manifest with one blob `data` under "pak/data.bin".
class RunGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    Manifest m = Channel::manifest("1");
    m.files["pak/data.bin"] = ManifestFile{kSize, sha_, false};
    server_.set("/channels/live.json", {.body = *testing::manifest_document(m, nullptr)});
    server_.set(blob_path_, {.body = data_});
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    return patch_args(install_, server_.url(), std::nullopt, std::move(extra));
  }

  std::size_t requests_for(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  // Starts a run that stalls in its blob and so holds the lock until it is killed; nullptr when
  // it never asks for the blob.
  std::unique_ptr<testing::ChildProcess> start_stalled_run(const std::vector<std::string>& extra) {
    server_.set(blob_path_, {.body = data_, .stall_after = 50000});
    const auto blob_requests = requests_for(blob_path_);
    auto run = std::make_unique<testing::ChildProcess>(patcher_argv(args(extra)));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (requests_for(blob_path_) == blob_requests) {
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(10ms);
    }
    return run;
  }

  const std::string data_ = content(kSize, 3);
  const std::string sha_ = testing::sha256_hex(data_);
  const std::string blob_path_ = "/blobs/" + sha_;
  testing::FaultServer server_;
  testing::TempDir dir_;
  const fs::path install_ = dir_ / "game";
};

std::string lock_refusal(const fs::path& install_dir) {
  return "Error: another update is running in " + native_path(install_dir) +
         "\n\nCaused by:\n    " + system_error_text(SystemError::kLocked) + "\n";
}

// A second run on a folder that a first run is working on fails before it fetches anything; the
// first run killed, nothing it left blocks the next.
TEST_F(RunGuards, SecondRunFailsAtOnceWhileTheFirstRunsAndAKilledRunLeavesNoLock) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--state-dir", "st"}}) {
    SCOPED_TRACE(extra.empty() ? "default state folder" : "--state-dir st");
    fs::remove_all(install_);
    const auto first = start_stalled_run(extra);
    ASSERT_TRUE(first) << "the first run never asked for its blob";
    EXPECT_FALSE(first->try_wait());

    const auto manifests = requests_for("/channels/live.json");
    auto second = run_patcher(args(extra));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, lock_refusal(install_));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(requests_for("/channels/live.json"), manifests) << "the second run fetched";

    first->kill(SIGKILL);
    first->wait(10s);
    server_.set(blob_path_, {.body = data_});
    auto rerun = run_patcher(args(extra));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(read_file(install_ / "pak/data.bin"), data_);
  }
}

// The lock lies in the state folder, wherever --state-dir puts it, and a prune never removes it:
// a removed lock file would let the next run lock a new file of the same name meanwhile.
TEST_F(RunGuards, LockFileIsInTheStateFolderAndSurvivesThePrune) {
  struct Case {
    std::vector<std::string> extra;
    fs::path lock;
  };
  const std::vector<Case> cases = {
      {{}, install_ / ".vantae-patch/lock"},
      {{"--state-dir", "st"}, install_ / "st/lock"},
      {{"--state-dir", native_path(install_ / "deep/st")}, install_ / "deep/st/lock"},
      {{"--state-dir", "."}, install_ / "lock"},
      {{"--state-dir", native_path(dir_ / "elsewhere")}, dir_ / "elsewhere/lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    fs::remove_all(install_);
    if (windows_target()) {
      // Wine keeps a Windows program's locks in its own server, out of reach of this process's
      // locks: the holder is a Windows patcher that is still running.
      const auto holder = start_stalled_run(c.extra);
      ASSERT_TRUE(holder) << "the holding run never asked for its blob";
      ASSERT_TRUE(fs::exists(c.lock));
      auto refused = run_patcher(args(c.extra));
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, lock_refusal(install_));
      holder->kill(SIGKILL);
      holder->wait(10s);
      server_.set(blob_path_, {.body = data_});
    } else {
      // A holder of the lock file, as a running patcher is.
      fs::create_directories(c.lock.parent_path());
      auto holder = platform::File::open(c.lock, platform::OpenMode::kAppend);
      ASSERT_TRUE(holder);
      ASSERT_TRUE(holder->try_lock_exclusive());
      auto refused = run_patcher(args(c.extra));
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, lock_refusal(install_));
    }
    std::vector<std::string> extra = c.extra;
    extra.push_back("--prune");
    auto run = run_patcher(args(extra));
    ASSERT_EQ(run.status, 0) << run.err;
    auto again = run_patcher(args(extra));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, ::testing::Not(HasSubstr("lock")));
    // The state file is kept as the lock file is: the launcher may read it during the run.
    EXPECT_THAT(again.out, ::testing::Not(HasSubstr("state.json")));
    EXPECT_TRUE(fs::exists(c.lock));
    EXPECT_TRUE(fs::exists(c.lock.parent_path() / "state.json"));
  }
}

// Keys that can never settle, and keys that name the run's own files in the state folder wherever
// --state-dir puts it, end the run before anything is fetched; a held lock file is never replaced.
TEST_F(RunGuards, KeysThatCanNeverSettleAreRefusedBeforeAnythingIsFetched) {
  struct Case {
    std::vector<std::string> keys;  // beside pak/data.bin
    std::vector<std::string> extra;
    std::string message;
  };
  const std::string lock = " collides with the install lock file";
  const std::string state = " collides with the install state file";
  const std::vector<Case> cases = {
      {{"pak"}, {}, "file pak is also a folder on the path of file pak/data.bin"},
      {{"pak/data.bin/x"},
       {},
       "file pak/data.bin is also a folder on the path of file pak/data.bin/x"},
      {{"a/"}, {}, "file a/ names a folder, not a file"},
      {{"a\\"}, {}, "file a\\ names a folder, not a file"},
      {{"a/."}, {}, "file a/. names a folder, not a file"},
      {{"lock"}, {"--state-dir", "."}, "file lock" + lock},
      {{"state.json"}, {"--state-dir", "."}, "file state.json" + state},
      {{"st\\lock"}, {"--state-dir", "st"}, "file st\\lock" + lock},
      {{".vantae-patch/lock"}, {}, "file .vantae-patch/lock" + lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(install_);
    Manifest m = Channel::manifest("1");
    m.files["pak/data.bin"] = ManifestFile{kSize, sha_, false};
    for (const std::string& key : c.keys) m.files[key] = ManifestFile{kSize, sha_, false};
    server_.set("/channels/live.json", {.body = *testing::manifest_document(m, nullptr)});
    const auto blobs = requests_for(blob_path_);

    const auto run = run_patcher(args(c.extra));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: " + c.message + "\n");
    EXPECT_EQ(requests_for(blob_path_), blobs) << "a blob was fetched";
    EXPECT_FALSE(fs::exists(install_ / "pak"));
  }
}

// Depth and length: a prune below a tree deeper than the soft limit on open files (here 1,024,
// the usual default) walks it whole, and a file whose name leaves no room for the part file's
// 18 bytes is installed through a shortened part file.
TEST_F(RunGuards, DeepTreesArePrunedAndLongNamesInstalled) {
  const std::string long_name = std::string(250, 'n') + ".bin";  // 254 bytes
  Manifest m = Channel::manifest("1");
  m.files["pak/data.bin"] = ManifestFile{kSize, sha_, false};
  m.files["pak/" + long_name] = ManifestFile{kSize, sha_, false};
  server_.set("/channels/live.json", {.body = *testing::manifest_document(m, nullptr)});

  constexpr int kDepth = 1200;
  fs::path deep = "deep";
  for (int i = 0; i < kDepth; ++i) deep /= "d";
  const bool limited = !windows_target();  // Windows counts handles, not descriptors
  if (limited) {
    // Made one folder at a time from the last one's handle, as no path of this length need work.
    fs::create_directories(install_ / "deep");
    int folder = ::open((install_ / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < kDepth && folder >= 0; ++i) {
      const int child = ::mkdirat(folder, "d", 0700) == 0
                            ? ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : -1;
      ::close(folder);
      folder = child;
    }
    ASSERT_GE(folder, 0);
    const int file = ::openat(folder, "old.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(folder);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kDepth + 200) {
    GTEST_SKIP() << "the hard limit on open files is below the tree's depth";
  }
  rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto run = run_patcher(args({"--prune"}));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(install_ / "pak" / long_name), data_);
  EXPECT_EQ(read_file(install_ / "pak/data.bin"), data_);
  if (limited) {
    EXPECT_THAT(run.out, HasSubstr("prune    " + deep.generic_string() + "/old.bin\n"));
    EXPECT_FALSE(fs::exists(install_ / "deep"));
  }
  for (const auto& entry : fs::directory_iterator(install_ / "pak")) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
  const auto again = run_patcher(args());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("ok       pak/" + long_name + "\n"));
}

// The patcher's floor is an average of 1 KiB/s over its window: a server trickling a few bytes a
// second is cut off, a slow line well above the floor is not. The window is shortened here; the
// rate is the patcher's own.
TEST_F(RunGuards, RequestsBelowTheSpeedFloorEndWhileSlowLinesPass) {
  if (windows_target()) {
    GTEST_SKIP() << "drives the transfer code linked into this Linux program, not the patcher";
  }
  ASSERT_EQ(kStallLimit.duration, 60s);
  struct Case {
    std::size_t piece;
    std::chrono::milliseconds every;
    std::size_t length;
    bool passes;
  };
  const Case cases[] = {
      {2, 1000ms, 40, false},          // 2 bytes/s for 20 s
      {1024, 250ms, 16 * 1024, true},  // 4 KiB/s for 4 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    server_.set(
        "/slow",
        {.body = std::string(c.length, 's'), .trickle_bytes = c.piece, .trickle_every = c.every});
    platform::HttpRequest request = patcher_request(server_.url() + "/slow");
    ASSERT_TRUE(request.low_speed_limit);
    request.low_speed_limit->duration = 3s;
    std::size_t received = 0;
    const auto started = std::chrono::steady_clock::now();
    auto answer = platform::http_get(
        request, [](const platform::HttpHead&) { return true; },
        [&](std::string_view chunk) {
          received += chunk.size();
          return true;
        });
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.passes) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(received, c.length);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, platform::HttpErrorKind::kTimedOut)
          << answer.error().message();
      EXPECT_LT(took, 12s);
    }
  }
}

}  // namespace
}  // namespace vantae::e2e
