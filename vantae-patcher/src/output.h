#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantae/error.h"

namespace vantae {

// Everything the patcher reports goes to standard output, one line at a time, in one of two
// modes: plain console lines (`json_progress` false) or one compact JSON event a line
// (`json_progress` true, what the launcher reads).
//
// A line that cannot be written because the reader is gone loses standard output for good:
// that call and every later one return an error, `standard_output_lost()` turns true, and the
// caller must end the run with the error; `main` then reports "failed printing to stdout: ..."
// and exits with status 101. A standard output that was never opened drops lines silently.

/// The run totals, kept by the update run and advanced by the download.
struct RunTotals {
  /// Sum of the manifest sizes of the changed files.
  std::uint64_t total_bytes = 0;
  /// Bytes present or received so far over the whole run, resumed bytes included.
  std::uint64_t total_downloaded = 0;
};

/// One progress event: a JSON object with a string member "type" and the members of its kind.
using PatchEvent = nlohmann::json;

/// {"line": line, "type": "message"}: one console line in JSON mode.
PatchEvent message_event(std::string_view line);

/// "manifest": the comparison's result.
struct ManifestEvent {
  std::string app_id;
  std::uint64_t changed_files = 0;
  std::string channel;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_files = 0;
  std::string version;
};

/// "file_start": a changed file's fetch begins.
struct FileStartEvent {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

/// "progress": bytes of the current file present so far and the run totals.
struct ProgressEvent {
  std::uint64_t file_downloaded = 0;
  std::uint64_t file_size = 0;
  std::string path;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_downloaded = 0;
};

/// "file_done": a fetched file was verified and put in place.
struct FileDoneEvent {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_downloaded = 0;
};

/// "complete": the run reached its end.
struct CompleteEvent {
  std::uint64_t changed_files = 0;
  std::string channel;
  std::uint64_t total_bytes = 0;
  std::string version;
};

/// The event object of each kind, with "type" set to the kind's name.
PatchEvent to_event(const ManifestEvent& event);
PatchEvent to_event(const FileStartEvent& event);
PatchEvent to_event(const ProgressEvent& event);
PatchEvent to_event(const FileDoneEvent& event);
PatchEvent to_event(const CompleteEvent& event);

/// The compact one-line form of `event`: members in ascending byte order of their names, no
/// spaces, non-ASCII text raw, control characters escaped. Fails for text that is not UTF-8.
Result<std::string> serialize_event(const PatchEvent& event);

/// `serialize_event(to_event(event))`, built directly: the form of the most frequent line.
Result<std::string> serialize_progress(const ProgressEvent& event);

/// Plain mode: prints `text` as one line. JSON mode: emits it as a "message" event.
Result<void> log_message(bool json_progress, std::string_view text);

/// JSON mode: prints `event` serialised as one line. Plain mode: does nothing.
Result<void> emit_event(bool json_progress, const PatchEvent& event);

/// Emits a "progress" event for `path` with the current run totals.
Result<void> emit_progress(const RunTotals& totals, bool json_progress, std::string_view path,
                           std::uint64_t file_downloaded, std::uint64_t file_size);

/// Writes whole lines to one file descriptor, each with a single write(2) (partial writes and
/// interruptions resumed), so a reader receives every line at once and lines never split.
class LineWriter {
 public:
  /// A writer on `fd`, which it does not own.
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  /// Writes `text` and a line feed. A descriptor that was never opened (EBADF) drops the line
  /// and succeeds. Any other failure loses the output: this call and all later ones fail with
  /// "failed printing to stdout" caused by the system error.
  Result<void> write_line(std::string_view text);

  /// The errno with which the output was lost, or nullopt while it works.
  [[nodiscard]] std::optional<int> lost_errno() const { return lost_errno_; }

 private:
  int fd_;
  std::optional<int> lost_errno_;
};

/// The process's standard output, through which the three operations above print.
LineWriter& standard_output();

/// True once a line could not be written to standard output (exit status 101).
bool standard_output_lost();

}  // namespace vantae
