#pragma once

// Helpers for the launcher's typed records: the strict reading of a record's text with the
// launcher's messages, and JSON string quoting for the records' own writers.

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
/// JSON library's words (`vantae::JsonFaultWording::kLauncherRecord`).
vantae::Result<nlohmann::json> parse_record_text(std::string_view text,
                                                 const vantae::JsonRecordSpec& record);

/// `text` as a JSON string with the standard escapes; non-ASCII stays UTF-8, invalid UTF-8
/// becomes U+FFFD.
std::string json_quote(std::string_view text);

}  // namespace launcher
