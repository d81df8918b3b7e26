#include "json_record.h"

#include <utility>

#include "platform/files.h"

namespace launcher {

using nlohmann::json;

vantae::Result<json> parse_record_text(std::string_view text,
                                       const vantae::JsonRecordSpec& record) {
  vantae::JsonReadOptions options;
  options.record = &record;
  auto value = vantae::read_json(text, options);
  if (value) return std::move(*value);
  const vantae::JsonFault& fault = value.error();
  switch (fault.kind) {
    case vantae::JsonFaultKind::kByteOrderMark:
      return vantae::fail("expected value at line 1 column 1");
    case vantae::JsonFaultKind::kTrailingCharacters:
      return vantae::fail("trailing characters");
    case vantae::JsonFaultKind::kTooDeep:
      return vantae::fail("recursion limit exceeded");
    case vantae::JsonFaultKind::kDuplicateKey:
      return vantae::fail("duplicate field `" + fault.key + "`");
    case vantae::JsonFaultKind::kNumberOutOfRange:
      // As the library's exception names it.
      return vantae::fail("[json.exception.out_of_range.406] " + fault.detail);
    case vantae::JsonFaultKind::kSyntax:
      break;
  }
  return vantae::fail(library_fault_text(fault));
}

std::string library_fault_text(const vantae::JsonFault& fault) {
  return "parse error at line " + std::to_string(fault.line) + ", column " +
         std::to_string(fault.column) + ": " + fault.detail;
}

std::string json_quote(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::uint64_t max_bytes) {
  auto content = platform::read_regular_file(path, max_bytes);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace launcher
