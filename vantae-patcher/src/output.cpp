#include "output.h"

#include <string>
#include <utility>

#include "vantae/json_text.h"
#include "vantae/text_escape.h"
#include "vantae/utf8.h"

namespace vantae {

PatchEvent message_event(std::string_view line) {
  return PatchEvent{{"line", std::string(line)}, {"type", "message"}};
}

PatchEvent to_event(const ManifestEvent& event) {
  return PatchEvent{{"app_id", event.app_id},           {"changed_files", event.changed_files},
                    {"channel", event.channel},         {"total_bytes", event.total_bytes},
                    {"total_files", event.total_files}, {"type", "manifest"},
                    {"version", event.version}};
}

PatchEvent to_event(const FileStartEvent& event) {
  return PatchEvent{
      {"path", event.path}, {"sha256", event.sha256}, {"size", event.size}, {"type", "file_start"}};
}

PatchEvent to_event(const ProgressEvent& event) {
  return PatchEvent{{"file_downloaded", event.file_downloaded},
                    {"file_size", event.file_size},
                    {"path", event.path},
                    {"total_bytes", event.total_bytes},
                    {"total_downloaded", event.total_downloaded},
                    {"type", "progress"}};
}

PatchEvent to_event(const FileDoneEvent& event) {
  return PatchEvent{{"path", event.path},
                    {"size", event.size},
                    {"total_bytes", event.total_bytes},
                    {"total_downloaded", event.total_downloaded},
                    {"type", "file_done"}};
}

PatchEvent to_event(const CompleteEvent& event) {
  return PatchEvent{{"changed_files", event.changed_files},
                    {"channel", event.channel},
                    {"total_bytes", event.total_bytes},
                    {"type", "complete"},
                    {"version", event.version}};
}

Result<std::string> serialize_event(const PatchEvent& event) {
  // nlohmann's objects are ordered maps, and its compact dump with ensure_ascii off writes exactly
  // the escapes our readers expect (short forms for \b \t \n \f \r, lowercase \u00xx for the
  // other control codes, everything else raw); the strict handler refuses text that is not UTF-8.
  try {
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return fail(Error(error.what()).context("serialize event"));
  }
}

Result<std::string> serialize_progress(const ProgressEvent& event) {
  if (!is_valid_utf8(event.path)) return serialize_event(to_event(event));
  std::string line;
  line.reserve(160 + event.path.size());
  line += "{\"file_downloaded\":";
  line += std::to_string(event.file_downloaded);
  line += ",\"file_size\":";
  line += std::to_string(event.file_size);
  line += ",\"path\":";
  append_json_string(line, event.path);
  line += ",\"total_bytes\":";
  line += std::to_string(event.total_bytes);
  line += ",\"total_downloaded\":";
  line += std::to_string(event.total_downloaded);
  line += ",\"type\":\"progress\"}";
  return line;
}

Result<void> LineWriter::write_line(std::string_view text) {
  if (lost_) return fail(lost_->context("failed printing to stdout"));
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');

  // Written::kNotOpen succeeds as well: a stream that was never opened has no reader to lose.
  auto written = stream_.write(line);
  if (written) return {};
  lost_ = std::move(written.error());
  return fail(lost_->context("failed printing to stdout"));
}

LineWriter& standard_output() {
  static LineWriter writer(platform::OutputStream::standard(platform::StandardStream::kOutput));
  return writer;
}

bool standard_output_lost() { return standard_output().lost_error().has_value(); }

Result<void> Report::message(std::string_view text) const {
  if (mode_ == OutputMode::kJson) return event(message_event(text));
  // Keys and names come from the manifest or the disk: on a terminal they must stay text, and
  // one line.
  return writer_->write_line(escape_control_characters(text, LineFeeds::kEscape));
}

Result<void> Report::event(const PatchEvent& value) const {
  if (mode_ != OutputMode::kJson) return {};
  auto line = serialize_event(value);
  if (!line) return tl::unexpected(std::move(line.error()));
  return writer_->write_line(*line);
}

Result<void> Report::progress(const ProgressEvent& value) const {
  if (mode_ != OutputMode::kJson) return {};
  // Progress follows every read of a download body, so it skips the generic JSON value.
  auto line = serialize_progress(value);
  if (!line) return tl::unexpected(std::move(line.error()));
  return writer_->write_line(*line);
}

}  // namespace vantae
