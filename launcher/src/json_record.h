#pragma once

// Helpers for the launcher's typed records: the strict reading of a record's text with the
// launcher's messages, JSON string quoting for the records' own writers, and whole-file reading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantae/error.h"
#include "vantae/json_read.h"

namespace launcher {

/// Parses `text` as one JSON value for `record`: JSON white space only around it ("trailing
/// characters" otherwise), no byte-order mark ("expected value at line 1 column 1"), no declared
/// member twice in the record's own object ("duplicate field `{}`"), at most
/// `vantae::kMaxJsonDepth` levels of nesting ("recursion limit exceeded"); other faults in the
/// JSON library's words (`library_fault_text`).
vantae::Result<nlohmann::json> parse_record_text(std::string_view text,
                                                 const vantae::JsonRecordSpec& record);

/// A syntax fault in the JSON library's own words: "parse error at line {L}, column {C}:
/// {detail}".
std::string library_fault_text(const vantae::JsonFault& fault);

/// `text` as a JSON string with the standard escapes; non-ASCII stays UTF-8, invalid UTF-8
/// becomes U+FFFD.
std::string json_quote(std::string_view text);

/// The whole content of the launcher's own file at `path`, or nullopt when it cannot be opened
/// or read, is anything but a regular file (a pipe, a device, a folder) or is longer than
/// `max_bytes` (`platform::read_regular_file`).
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::uint64_t max_bytes);

}  // namespace launcher
