#include "download_output.h"

#include <utility>

#include "output.h"

namespace vantae {
namespace {

// The "progress" event for `file` with `file_downloaded` of its bytes present.
Result<void> report_progress(const ChangedFile& file, std::uint64_t file_downloaded,
                             const RunTotals& totals, bool json_progress) {
  return emit_progress(json_progress, ProgressEvent{.file_downloaded = file_downloaded,
                                                    .file_size = file.size,
                                                    .path = file.path,
                                                    .total_bytes = totals.total_bytes,
                                                    .total_downloaded = totals.total_downloaded});
}

}  // namespace

bool PrintedReport::line(std::string text) {
  if (failure_) return false;
  if (auto logged = log_message(json_progress_, text); !logged) {
    failure_ = std::move(logged.error());
    return false;
  }
  return true;
}

bool PrintedReport::progress(std::uint64_t file_downloaded, std::uint64_t added) {
  if (failure_) return false;
  totals_.total_downloaded += added;
  if (auto emitted = report_progress(file_, file_downloaded, totals_, json_progress_); !emitted) {
    failure_ = std::move(emitted.error());
    return false;
  }
  return true;
}

Result<void> announce_blob(const ChangedFile& file, bool json_progress) {
  if (auto r = log_message(json_progress, "download " + file.path); !r) return r;
  return emit_event(json_progress, to_event(FileStartEvent{file.path, file.sha256, file.size}));
}

Result<void> report_file_done(const ChangedFile& file, const RunTotals& totals,
                              bool json_progress) {
  return emit_event(json_progress, to_event(FileDoneEvent{file.path, file.size, totals.total_bytes,
                                                          totals.total_downloaded}));
}

}  // namespace vantae
