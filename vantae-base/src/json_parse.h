#pragma once

// The strict JSON reader under `read_json` and `read_json_into`: a tokenizer and parser of our
// own that take the text piece by piece and hand its values on as events, keeping no more of the
// text than the event handler asks for. Its faults are worded, and placed, as the JSON library's
// parser words and places them, so that callers' messages stay as they were.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "vantae/json_read.h"

namespace vantae::json_parse {

/// What the parser hands on: the values of the text in reading order, once checked.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  /// The most bytes (after unescaping) of the string about to be read as the next value that
  /// are wanted: a string up to it goes to `scalar`, a longer one to `long_string`.
  virtual std::size_t string_bound() = 0;
  /// The same for the key about to be read: `key` or `long_key`.
  virtual std::size_t key_bound() = 0;
  virtual void scalar(nlohmann::json&& value) = 0;
  /// A string longer than `string_bound()`: its first that many bytes and its whole length.
  virtual void long_string(std::string& start, std::size_t length) = 0;
  virtual void start_object() = 0;
  /// A key; the handler may take the text away.
  virtual void key(std::string& key) = 0;
  /// A key longer than `key_bound()`, of `length` bytes.
  virtual void long_key(std::size_t length) = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
};

/// Reads the text that `next` gives by the rules of `read_json` into `events`: nothing or the
/// first fault in reading order. Stops taking pieces at the first fault.
tl::expected<void, JsonFault> parse(const JsonPieces& next, JsonEvents& events,
                                    const JsonReadOptions& options);

/// The most bytes of raw text that a fault's "last read: '...'" quotes whole: past it, only its
/// first and last `kLastReadKept / 2` bytes, with the number of bytes left out between them.
inline constexpr std::size_t kLastReadKept = 8192;

}  // namespace vantae::json_parse
