#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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
/// target. Errors: "target path has no utf-8 file name", "sha256 is unexpectedly short".
Result<std::filesystem::path> part_file_path(const ChangedFile& file);

/// Fetches `file`'s blob from `blob_url(server, file.sha256)` into its part file (resuming what an
/// earlier run left there), checks its size and digest and moves it onto the target, reporting
/// "file_start", "progress" and "file_done" and advancing `totals.total_downloaded`. The part file
/// never grows beyond `file.size`: a longer body fails the download. Nothing is retried; on
/// failure the part file stays for the next run unless its content was wrong or the server
/// answered its Range with 416 (it holds more than the server has).
Result<void> download_blob(const ChangedFile& file, std::string_view server, RunTotals& totals,
                           bool json_progress);

/// Moves a verified part file onto its target: creates the target's folder, removes an existing
/// target, then renames. Errors: "create {}", "remove {}", "replace {target} with {part}". When
/// the rename fails the part file stays under its own name.
Result<void> install_part_file(const std::filesystem::path& part_path,
                               const std::filesystem::path& target);

}  // namespace vantae
