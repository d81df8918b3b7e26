#pragma once

// What a download prints: the lines and events of each file's turn.

#include <cstdint>
#include <optional>
#include <string>

#include "blob_fetch.h"
#include "changed_file.h"
#include "vantae/error.h"

namespace vantae {

/// The run totals, kept by the update run and advanced by the download.
struct RunTotals {
  /// Sum of the manifest sizes of the changed files.
  std::uint64_t total_bytes = 0;
  /// Bytes present or received so far over the whole run, resumed bytes included.
  std::uint64_t total_downloaded = 0;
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

/// Prints the "download {}" line and the "file_start" event that open `file`'s turn.
Result<void> announce_blob(const ChangedFile& file, bool json_progress);

/// Prints the "file_done" event of `file` with `totals`, which ends its turn.
Result<void> report_file_done(const ChangedFile& file, const RunTotals& totals, bool json_progress);

}  // namespace vantae
