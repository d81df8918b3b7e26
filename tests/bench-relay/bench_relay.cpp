// Measures the patch runner's relay: a stand-in patcher prints N "progress" lines as fast as it
// can; the driver runs it through start_patch and reports the lines relayed per second and the
// delays between the child's exit and the end event and the "status-update".
//
//   bench-relay [--lines N] [--runs R]        driver
//   bench-relay --child N                     the stand-in patcher (started by the driver)

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config.h"
#include "patch_runner.h"
#include "platform/files.h"
#include "shell/shell.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int run_child(long lines) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const std::uint64_t total = static_cast<std::uint64_t>(lines) * 131072;
  for (long i = 1; i <= lines; ++i) {
    std::uint64_t done = static_cast<std::uint64_t>(i) * 131072;
    std::printf(
        "{\"file_downloaded\":%llu,\"file_size\":%llu,\"path\":\"data/archive_%03ld.pak\","
        "\"total_bytes\":%llu,\"total_downloaded\":%llu,\"type\":\"progress\"}\n",
        static_cast<unsigned long long>(done % 1073741824), 1073741824ULL, i / 8192,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(done));
  }
  std::fflush(stdout);
  // The last thing before exit: the driver measures its delays from here.
  std::fprintf(stderr, "exit-at %lld\n", static_cast<long long>(monotonic_ns()));
  std::fflush(stderr);
  return 0;
}

// Counts what the runner emits, with the time of each milestone.
class CountingHandle : public shell::AppHandle {
 public:
  vantae::Result<void> emit_json(std::string_view event, std::string payload_json) override {
    const std::int64_t now = monotonic_ns();
    // The real shell checks every payload text too, so the parse belongs in the measure.
    const shell::Json payload = shell::Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
    std::lock_guard lock(mutex_);
    if (event == "status-update") {
      status_at = now;
    } else if (payload.is_object()) {
      const auto type = payload.value("type", std::string());
      if (type == "progress") {
        if (progress == 0) first_line_at = now;
        ++progress;
        last_line_at = now;
      } else if (type == "stderr") {
        long long at = 0;
        if (std::sscanf(payload.value("line", std::string()).c_str(), "exit-at %lld", &at) == 1) {
          exit_at = at;
        }
      } else if (payload.contains("code")) {
        end_at = now;
      }
    }
    // Waking the driver for every line would cost more than relaying it.
    if (event == "status-update" || progress == target_ || !payload.is_object() ||
        payload.value("type", std::string()) != "progress") {
      changed_.notify_all();
    }
    return {};
  }

  explicit CountingHandle(long target) : target_(target) {}

  bool wait_done(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return status_at != 0 && progress >= target_ && exit_at != 0; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  long progress = 0;
  std::int64_t first_line_at = 0;
  std::int64_t last_line_at = 0;
  std::int64_t exit_at = 0;
  std::int64_t end_at = 0;
  std::int64_t status_at = 0;

 private:
  long target_;
};

int run_driver(long lines, int runs) {
  const vantae::testing::TempDir temp("bench-relay.");
  const fs::path& work = temp.path();
  (void)platform::set_environment_variable("XDG_CONFIG_HOME", work.string());
  (void)platform::set_environment_variable("LOCALAPPDATA", std::nullopt);

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path child = work / "stand-in-patcher";
  std::ofstream(child) << "#!/bin/sh\nexec '" << self.string() << "' --child " << lines << "\n";
  fs::permissions(child, fs::perms::owner_all);

  launcher::LauncherConfig config;
  config.install_dir = (work / "install").string();
  config.game_exe = config.test_center_exe = config.settings_exe = (work / "none").string();
  config.patcher_path = child.string();
  config.server = "http://127.0.0.1:9";  // refused at once: the status report adds no wait
  config.channel = "live";
  fs::create_directories(work / "QEL Vantae");
  std::ofstream(work / "QEL Vantae" / "launcher.config.json")
      << launcher::config_to_pretty_json(config);

  std::printf("relay of %ld progress lines, %d runs\n", lines, runs);
  std::printf("%-4s %12s %14s %16s %19s\n", "run", "seconds", "lines/s", "exit->end ms",
              "exit->status ms");
  int failures = 0;
  for (int run = 1; run <= runs; ++run) {
    auto app = std::make_shared<CountingHandle>(lines);
    launcher::PatchState state;
    auto started = launcher::start_patch(app, state);
    if (!started) {
      std::fprintf(stderr, "start_patch: %s\n", started.error().message().c_str());
      ++failures;
      break;
    }
    if (!app->wait_done(std::chrono::seconds(300))) {
      std::fprintf(stderr, "run %d: incomplete (%ld lines)\n", run, app->progress);
      ++failures;
      continue;
    }
    std::lock_guard lock(app->mutex_);
    const double seconds = static_cast<double>(app->last_line_at - app->first_line_at) / 1e9;
    std::printf("%-4d %12.3f %14.0f %16.1f %19.1f\n", run, seconds,
                static_cast<double>(app->progress) / seconds,
                static_cast<double>(app->end_at - app->exit_at) / 1e6,
                static_cast<double>(app->status_at - app->exit_at) / 1e6);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 200000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--child") == 0) return run_child(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--lines") == 0) lines = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  return run_driver(lines, runs);
}
