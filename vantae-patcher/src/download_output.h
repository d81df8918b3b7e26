#pragma once

// What a download prints: the lines and events of each file's turn.

#include <cstdint>
#include <optional>
#include <string>

#include "blob_fetch.h"
#include "changed_file.h"
#include "output.h"
#include "vantae/error.h"

namespace vantae {

/// The run totals, kept by the update run and advanced by the download.
struct RunTotals {
  /// Sum of the manifest sizes of the changed files.
  std::uint64_t total_bytes = 0;
  /// Bytes present or received so far over the whole run, resumed bytes included.
  std::uint64_t total_downloaded = 0;
};

/// A fetch's report printed as it comes: lines as the run's messages, progress as "progress"
/// events of `file` after `totals.total_downloaded` has grown by `added`. The first failure to
/// print is kept and answers false from then on.
class PrintedReport final : public FetchReport {
 public:
  PrintedReport(const ChangedFile& file, RunTotals& totals, const Report& report)
      : file_(file), totals_(totals), report_(report) {}

  bool line(std::string text) override;
  bool progress(std::uint64_t file_downloaded, std::uint64_t added) override;
  /// The failure to print, once there was one.
  std::optional<Error>& failure() { return failure_; }

 private:
  const ChangedFile& file_;
  RunTotals& totals_;
  const Report& report_;
  std::optional<Error> failure_;
};

/// Prints the "download {}" line and the "file_start" event that open `file`'s turn.
Result<void> print_file_start(const Report& report, const ChangedFile& file);

/// Prints the "file_done" event of `file` with `totals`, which ends its turn.
Result<void> print_file_done(const Report& report, const ChangedFile& file,
                             const RunTotals& totals);

}  // namespace vantae
