#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "vantae/error.h"

namespace vantae {

/// One manifest entry that the update run must fetch.
struct ChangedFile {
  /// The manifest key: a relative path with "/" separators.
  std::string path;
  /// The manifest's digest text, unchanged.
  std::string sha256;
  /// The manifest size in bytes.
  std::uint64_t size = 0;
  /// The manifest flag; carried along, never applied to the installed file.
  bool executable = false;
  /// The install folder joined with the key.
  std::filesystem::path target;
};

/// The run totals, kept by the update run and advanced by the download.
struct RunTotals {
  /// Sum of the manifest sizes of the changed files.
  std::uint64_t total_bytes = 0;
  /// Bytes present or received so far over the whole run, resumed bytes included.
  std::uint64_t total_downloaded = 0;
};

/// Most bytes handed on by one read of a body.
inline constexpr std::size_t kDownloadChunkBytes = 128 * 1024;

/// The stall limit of every patcher request: an average below 1 KiB a second over 60 seconds
/// ends it, so a server that trickles cannot hold a run for ever while a slow line still passes.
inline constexpr platform::HttpLowSpeedLimit kStallLimit{1024, std::chrono::seconds(60)};

/// The request rules shared by the manifest fetch and the blob downloads: a GET of `url` with
/// a 30-second connect time-out, four redirects at most and the stall limit.
platform::HttpRequest patcher_request(std::string url);

/// The part file that collects `file`'s blob: "{name}.{first 12 of sha256}.part" beside the
/// target. When that would be longer than a file name can be (255 bytes, or UTF-16 units on
/// Windows), "{name}" is cut to whole characters and followed by "~" and the first 16 digits of
/// the SHA-256 of the whole name, so that the part file's name is 255 long at most. Errors:
/// "target path has no utf-8 file name", "sha256 is unexpectedly short".
Result<std::filesystem::path> part_file_path(const ChangedFile& file);

/// Where a fetch reports what happens while the bytes arrive, in the order it happens. Each call
/// answers false when the fetch must stop (its transfer then ends without a verdict).
class FetchReport {
 public:
  virtual ~FetchReport() = default;
  /// A console line of the download ("resume   ...", "downloaded {} bytes ({} this run)").
  virtual bool line(std::string text) = 0;
  /// `file_downloaded` bytes of the file are in its part file now; `added` of them count for the
  /// run's total_downloaded from here on.
  virtual bool progress(std::uint64_t file_downloaded, std::uint64_t added) = 0;
  /// A flag that turns true when the fetch must stop, seen also while no byte arrives; null when
  /// only the answers above stop it.
  [[nodiscard]] virtual const std::atomic<bool>* stop_flag() const { return nullptr; }
};

/// A report printed as it comes: lines through `log_message`, progress as "progress" events of
/// `file` after `totals.total_downloaded` has grown by `added`. The first failure to print is kept
/// and answers false from then on.
class PrintedReport final : public FetchReport {
 public:
  PrintedReport(const ChangedFile& file, RunTotals& totals, bool json_progress)
      : file_(file), totals_(totals), json_progress_(json_progress) {}

  bool line(std::string text) override;
  bool progress(std::uint64_t file_downloaded, std::uint64_t added) override;
  /// The failure to print, once there was one.
  std::optional<Error>& failure() { return failure_; }

 private:
  const ChangedFile& file_;
  RunTotals& totals_;
  bool json_progress_;
  std::optional<Error> failure_;
};

/// What a fetch left for the file's turn.
struct Fetched {
  /// Success, or the failure with which the run ends at this file.
  Result<void> outcome;
  /// The part file's digest text, or the failure to compute it; reported only after the size
  /// check.
  Result<std::string> digest;
  /// The part file must be removed when `outcome` is reported: the server refused its Range with
  /// 416, so it holds more than the blob and no later run could continue it.
  bool remove_part = false;
};

/// Brings `file`'s blob from `blob_url(server, file.sha256)` into the part file `part`, resuming
/// what an earlier run left there. Creates the part file's folder. A complete part file is taken
/// as it is, its digest read once. Otherwise (a longer one removed first) makes the request,
/// appends to the part file or rewrites it, computing the digest over its bytes as they are
/// written (a resumed part file's own bytes first), and flushes it to storage. Prints nothing
/// itself: lines and progress go to `report`. The part file never grows beyond `file.size`: a
/// longer body fails the fetch.
Fetched fetch_blob(const ChangedFile& file, const std::filesystem::path& part,
                   std::string_view server, FetchReport& report);

/// The end of `file`'s turn after its fetch was reported: fails with the fetch's failure, else
/// checks the part file's size, then its digest (a wrong one removes it), moves it onto the
/// target and reports "file_done" with `totals`.
Result<void> finish_blob(const ChangedFile& file, const std::filesystem::path& part,
                         Fetched fetched, const RunTotals& totals, bool json_progress);

/// Prints the "download {}" line and the "file_start" event that open `file`'s turn.
Result<void> announce_blob(const ChangedFile& file, bool json_progress);

/// Moves a verified part file onto its target: creates the target's folder, removes an existing
/// target, then renames. Errors: "create {}", "remove {}", "replace {target} with {part}". When
/// the rename fails the part file stays under its own name.
Result<void> install_part_file(const std::filesystem::path& part_path,
                               const std::filesystem::path& target);

}  // namespace vantae
