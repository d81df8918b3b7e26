#include "vantae/json_fault_text.h"

#include <cstddef>
#include <string_view>

namespace vantae {
namespace {

// One reader's words for each kind of fault. "{line}", "{column}", "{detail}" and "{key}" stand
// for the fault's fields.
struct Wording {
  std::string_view byte_order_mark;
  std::string_view syntax;
  std::string_view trailing_characters;
  std::string_view too_deep;
  std::string_view number_out_of_range;
  std::string_view duplicate_key;
};

constexpr std::string_view kLibraryText = "parse error at line {line}, column {column}: {detail}";

constexpr Wording kManifest{
    // The JSON library would skip it; in a manifest it is content, and wrong.
    .byte_order_mark = "unexpected byte-order mark at line {line} column {column}",
    .syntax = "{detail} at line {line} column {column}",
    .trailing_characters = "{detail} at line {line} column {column}",
    .too_deep = "recursion limit exceeded at line {line} column {column}",
    .number_out_of_range = "number out of range at line {line} column {column}",
    // Not asked for: a repeated member keeps its last value.
    .duplicate_key = "{detail} at line {line} column {column}",
};

constexpr Wording kLauncherRecord{
    .byte_order_mark = "expected value at line 1 column 1",
    .syntax = kLibraryText,
    .trailing_characters = "trailing characters",
    .too_deep = "recursion limit exceeded",
    // As the library's exception names it.
    .number_out_of_range = "[json.exception.out_of_range.406] {detail}",
    .duplicate_key = "duplicate field `{key}`",
};

constexpr Wording kRemoteSummary{
    .byte_order_mark = "expected value at line 1 column 1",
    .syntax = kLibraryText,
    .trailing_characters = kLibraryText,
    // In the words the patcher uses for the same body.
    .too_deep = "recursion limit exceeded at line {line} column {column}",
    .number_out_of_range = "{detail}",
    // Not asked for: without a record, repeated keys keep the last value.
    .duplicate_key = kLibraryText,
};

std::string_view words_for(const JsonFault& fault, JsonFaultWording wording) {
  const Wording& words = wording == JsonFaultWording::kManifest         ? kManifest
                         : wording == JsonFaultWording::kLauncherRecord ? kLauncherRecord
                                                                        : kRemoteSummary;
  switch (fault.kind) {
    case JsonFaultKind::kByteOrderMark:
      return words.byte_order_mark;
    case JsonFaultKind::kSyntax:
      return words.syntax;
    case JsonFaultKind::kTrailingCharacters:
      return words.trailing_characters;
    case JsonFaultKind::kTooDeep:
      return words.too_deep;
    case JsonFaultKind::kNumberOutOfRange:
      return words.number_out_of_range;
    case JsonFaultKind::kDuplicateKey:
      return words.duplicate_key;
  }
  return words.syntax;
}

}  // namespace

std::string json_fault_text(const JsonFault& fault, JsonFaultWording wording) {
  const std::string_view text = words_for(fault, wording);
  std::string out;
  out.reserve(text.size() + fault.detail.size() + fault.key.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    const std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "line") {
      out += std::to_string(fault.line);
    } else if (field == "column") {
      out += std::to_string(fault.column);
    } else if (field == "detail") {
      out += fault.detail;
    } else if (field == "key") {
      out += fault.key;
    } else {
      out += text.substr(open, close - open + 1);
    }
    at = close + 1;
  }
  return out;
}

}  // namespace vantae
