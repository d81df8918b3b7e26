#pragma once

// Helpers for the launcher's typed records: a strict reader of a record from a JSON value or
// from text (every declared key required, no conversions, repeated keys refused in text), JSON
// string quoting for the records' own writers, and the UTF-8 checks that file reading needs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantae/error.h"
#include "vantae/utf8.h"

namespace launcher {

/// The JSON type that a record member must have.
enum class FieldKind { kString, kBool };

/// One declared member of a record.
struct FieldSpec {
  std::string_view key;
  FieldKind kind;
};

/// Reads `value` as the record `record_name` with `fields`: an object holding every key (other
/// keys are skipped), or an array of exactly the values in declared order. Answers the members'
/// values in declared order, or the reader's message ("missing field `{}`", "invalid type: {},
/// expected {}", "invalid length {}, expected {}").
vantae::Result<std::vector<const nlohmann::json*>> read_record(const nlohmann::json& value,
                                                               std::span<const FieldSpec> fields,
                                                               std::string_view record_name);

/// Parses `text` as one JSON value for a record with `fields`: JSON white space only around it
/// ("trailing characters" otherwise), no byte-order mark, no declared key twice in the record's
/// own object ("duplicate field `{}`"), at most 128 levels of nesting.
vantae::Result<nlohmann::json> parse_record_text(std::string_view text,
                                                 std::span<const FieldSpec> fields);

/// `text` as a JSON string with the standard escapes; non-ASCII stays UTF-8, invalid UTF-8
/// becomes U+FFFD.
std::string json_quote(std::string_view text);

using vantae::is_valid_utf8;

/// Whether valid UTF-8 `text` holds nothing but Unicode white space (or nothing at all).
bool is_blank_unicode(std::string_view text);

/// The whole content of the file at `path`, or nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace launcher
