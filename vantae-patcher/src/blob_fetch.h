#pragma once

// Fetching a blob into its part file: the request, the copy of the body, the resume.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "changed_file.h"
#include "platform/files.h"
#include "vantae/error.h"

namespace vantae {

/// Most bytes handed on by one read of a body.
inline constexpr std::size_t kDownloadChunkBytes = 128 * 1024;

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

/// A part file whose bytes this run wrote are not yet known to be on storage.
struct UnflushedPart {
  /// The part file, still open.
  platform::File file;
  /// Bytes of it this run received.
  std::uint64_t this_run = 0;
  /// The blob's address as messages show it: without its password.
  std::string url;
  /// False for a complete part file an earlier run left, whose flush ends without the
  /// "downloaded" line: nothing was downloaded.
  bool downloaded = true;
};

/// What a fetch left for the file's turn.
struct Fetched {
  /// Success, or the failure with which the run ends at this file.
  Result<void> outcome;
  /// The part file's length once the fetch succeeded.
  std::uint64_t length = 0;
  /// The part file's digest text, or the failure to compute it; reported only after the size
  /// check.
  Result<std::string> digest;
  /// The part file must be removed when `outcome` is reported: the server refused its Range with
  /// 416, so it holds more than the blob and no later run could continue it.
  bool remove_part = false;
  /// Set when the body was written and the part file still waits for its flush: `flush_fetched`
  /// ends the fetch then, and only a flushed part file is verified and installed.
  std::optional<UnflushedPart> unflushed = std::nullopt;
};

/// Brings `file`'s blob from `blob_url(server, file.sha256)` into the part file `part`, resuming
/// what an earlier run left there. Creates the part file's folder, which is the target's, and
/// measures what the part file holds once. A complete part file is taken as it is, its digest
/// read once, and left open in `unflushed` too: the run that wrote it may have ended before its
/// flush. Otherwise (a longer one removed first) makes the request,
/// appends to the part file or rewrites it, computing the digest over its bytes as they are
/// written (a resumed part file's own bytes first), and leaves it open in `unflushed` for
/// `flush_fetched`, which need not run on the same thread. Prints nothing itself: lines and
/// progress go to `report`. The part file never grows beyond `file.size`: a longer body fails the
/// fetch.
Fetched fetch_blob(const ChangedFile& file, const std::filesystem::path& part,
                   std::string_view server, FetchReport& report);

/// Ends a fetch that left `fetched.unflushed`: flushes the part file `part` to storage, measures
/// it, reports the "downloaded {} bytes ({} this run)" line and closes it. A failure ("sync {}",
/// "stat {}", or the report asking to stop) becomes the fetch's outcome. Does nothing for a
/// fetch without `unflushed`.
void flush_fetched(Fetched& fetched, const std::filesystem::path& part, FetchReport& report);

}  // namespace vantae
