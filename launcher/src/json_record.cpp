/*
 * Builds the launcher's record reading on the shared vantae JSON reader, passing the record spec
 * and rewording faults, and quotes strings through nlohmann::json.
 */
#include "json_record.h"

#include <utility>

#include "vantae/json_fault_text.h"

namespace launcher {

using nlohmann::json;

vantae::Result<json> parse_record_text(std::string_view text,
                                       const vantae::JsonRecordSpec& record) {
  vantae::JsonReadOptions options;
  options.record = &record;
  auto value = vantae::read_json(text, options);
  if (value) return std::move(*value);
  // Every read failure is rephrased in the launcher's record wording before it is returned.
  return vantae::fail(
      vantae::json_fault_text(value.error(), vantae::JsonFaultWording::kLauncherRecord));
}

std::string json_quote(std::string_view text) {
  // An indent of -1 gives compact output, and `ensure_ascii` false keeps UTF-8 as is. The replace
  // handler writes U+FFFD for invalid bytes instead of throwing.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace launcher
