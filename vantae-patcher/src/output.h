#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/streams.h"
#include "vantae/error.h"

namespace vantae {

// Everything the patcher reports goes through a `Report` to standard output, one line at a time,
// in one of two modes: plain console lines or one compact JSON event a line (`--json-progress`,
// what the launcher reads).
//
// A line that cannot be written because the reader is gone loses standard output for good:
// that call and every later one return an error, `standard_output_lost()` turns true, and the
// caller must end the run with the error; `main` then reports "failed printing to stdout: ..."
// and exits with status 101. A standard output that was never opened drops lines silently.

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

/// Writes whole lines to one output stream, each handed over in one write (short writes
/// resumed), so a reader receives every line at once and lines never split.
class LineWriter {
 public:
  /// A writer on `stream`.
  explicit LineWriter(platform::OutputStream stream) : stream_(stream) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  /// Writes `text` and a line feed. A stream that was never opened drops the line and
  /// succeeds. Any other failure loses the output: this call and all later ones fail with
  /// "failed printing to stdout" caused by the system error.
  Result<void> write_line(std::string_view text);

  /// The system error with which the output was lost, or nullopt while it works.
  [[nodiscard]] const std::optional<Error>& lost_error() const { return lost_; }

 private:
  platform::OutputStream stream_;
  std::optional<Error> lost_;
};

/// The process's standard output, which the run's report writes to.
LineWriter& standard_output();

/// True once a line could not be written to standard output (exit status 101).
bool standard_output_lost();

/// How the patcher's lines look.
enum class OutputMode {
  /// Console lines for a person.
  kPlain,
  /// One compact JSON event a line, for the launcher.
  kJson,
};

/// Where a run reports: its output mode and the writer its lines go to, which must outlive the
/// report.
class Report {
 public:
  Report(OutputMode mode, LineWriter& writer) : mode_(mode), writer_(&writer) {}

  /// Plain mode: prints `text` as one line, its control characters (line feeds included) escaped
  /// by `escape_control_characters`. JSON mode: emits it unchanged as a "message" event.
  Result<void> message(std::string_view text) const;

  /// JSON mode: prints `value` serialised as one line. Plain mode: does nothing.
  Result<void> event(const PatchEvent& value) const;

  /// JSON mode: prints `value` as one line, in the form of `serialize_progress`. Plain mode: does
  /// nothing.
  Result<void> progress(const ProgressEvent& value) const;

 private:
  OutputMode mode_;
  LineWriter* writer_;
};

}  // namespace vantae
