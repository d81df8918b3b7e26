/*
 * Prints one file's turn of a download: the start line and event, then the fetch's lines and
 * progress events with the run totals advanced, then the done event. PrintedReport turns
 * FetchReport callbacks into prints through the Report. After a print fails it keeps that first
 * error and refuses every later call, so the caller reads failure() once a call returns false.
 */
#include "download_output.h"

#include <utility>

namespace vantae {

bool PrintedReport::line(std::string text) {
  // After a failed print no further line is tried, and false tells the fetch to stop.
  if (failure_) return false;
  if (auto logged = report_.message(text); !logged) {
    failure_ = std::move(logged.error());
    return false;
  }
  return true;
}

bool PrintedReport::progress(std::uint64_t file_downloaded, std::uint64_t added) {
  if (failure_) return false;
  // The total grows before the event is built, so the event carries the total that includes this
  // read; a failed print still leaves it grown.
  totals_.total_downloaded += added;
  if (auto emitted = report_.progress({.file_downloaded = file_downloaded,
                                       .file_size = file_.size,
                                       .path = file_.path,
                                       .total_bytes = totals_.total_bytes,
                                       .total_downloaded = totals_.total_downloaded});
      !emitted) {
    failure_ = std::move(emitted.error());
    return false;
  }
  return true;
}

Result<void> print_file_start(const Report& report, const ChangedFile& file) {
  // The line goes out before the event; if the line fails, its error is returned and no event is
  // sent.
  if (auto r = report.message("download " + file.path); !r) return r;
  return report.event(to_event(FileStartEvent{file.path, file.sha256, file.size}));
}

Result<void> print_file_done(const Report& report, const ChangedFile& file,
                             const RunTotals& totals) {
  return report.event(
      to_event(FileDoneEvent{file.path, file.size, totals.total_bytes, totals.total_downloaded}));
}

}  // namespace vantae
