#pragma once

// The up-to-date check: compares installed files with their manifest entries on worker threads,
// results in order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace vantae {

/// One installed file and the manifest entry it must match.
struct UpToDateJob {
  /// The installed file.
  std::filesystem::path target;
  /// The manifest size in bytes.
  std::uint64_t size = 0;
  /// The manifest's digest text; the text it views must outlive the check.
  std::string_view sha256;
};

/// The outcome of one job, handed back with the job's target.
struct UpToDateResult {
  std::filesystem::path target;
  /// The target is `size` bytes long and its digest equals `sha256` byte for byte.
  bool unchanged = false;
};

/// Most results that the workers get ahead of the caller.
inline constexpr std::size_t kUpToDateCheckWindow = 4096;

/// Whether `job.target` is unchanged: it is a regular file (links followed), its length is
/// `job.size` and its SHA-256 text, read through `buffer`, equals `job.sha256`. A target that
/// cannot be read is changed.
bool is_unchanged(const UpToDateJob& job, std::span<char> buffer);

/// Runs `is_unchanged` for a stream of jobs on worker threads, each with its own hash buffer,
/// and hands the results back in the stream's order. Workers take jobs only while fewer than
/// `window` results wait for the caller, so memory stays bounded however long the stream is.
class UpToDateCheck {
 public:
  /// Yields the next job, or nothing once no further file may be checked: the stream has ended
  /// there and the source is not called again. Called on the workers, one call at a time.
  using Source = std::function<std::optional<UpToDateJob>()>;

  /// Starts up to `workers` threads pulling from `source`. A worker that cannot be started leaves
  /// its share to the others; with none at all, `next` runs each job itself.
  UpToDateCheck(Source source, std::size_t workers, std::size_t window = kUpToDateCheckWindow);
  UpToDateCheck(const UpToDateCheck&) = delete;
  UpToDateCheck& operator=(const UpToDateCheck&) = delete;
  /// Stops taking jobs, lets each worker finish the file in hand and joins them.
  ~UpToDateCheck();

  /// The result of the next job in stream order, waiting for it; nothing once the stream ended.
  std::optional<UpToDateResult> next();

  /// How many worker threads run.
  [[nodiscard]] std::size_t worker_count() const { return workers_.size(); }

 private:
  struct Shared;

  std::unique_ptr<Shared> shared_;
  std::vector<platform::Thread> workers_;
  std::unique_ptr<char[]> own_buffer_;  // for the jobs `next` runs itself
};

}  // namespace vantae
