#pragma once

// Strict reading of JSON text into a value, and of values into typed records; or of JSON text
// straight into typed records as it streams past, keeping only what the records declare. Faults
// come back as data; each caller words them in its own texts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace vantae {

/// What a JSON text was refused for.
enum class JsonFaultKind {
  kByteOrderMark,       ///< the text starts with a UTF-8 byte-order mark
  kSyntax,              ///< the text is not JSON up to the end of its value
  kTrailingCharacters,  ///< something other than JSON white space follows the value
  kTooDeep,             ///< a container opens inside the deepest allowed one
  kNumberOutOfRange,    ///< a number literal lies beyond the range of a double
  kDuplicateKey,        ///< a member of the top-level record appears twice
};

/// A refused JSON text.
struct JsonFault {
  JsonFaultKind kind = JsonFaultKind::kSyntax;
  /// The byte offset of the fault: the byte-order mark, the refused bracket or the first byte of
  /// the number literal; for kSyntax and kTrailingCharacters the last byte the reader took in
  /// (the text's size when it ran out). 0 for kDuplicateKey.
  std::size_t position = 0;
  /// 1-based line of `position` (0 for kDuplicateKey).
  std::size_t line = 0;
  /// 1-based byte column of `position` (0 for kDuplicateKey). For kSyntax and
  /// kTrailingCharacters it is counted as the JSON library counts it in its own messages, which
  /// gives 0 when the offending token is a number that a line break ends.
  std::size_t column = 0;
  /// For kSyntax, kTrailingCharacters and kNumberOutOfRange: the JSON library's account of the
  /// fault without its position ("syntax error while parsing value - ...", "number overflow
  /// parsing '1e400'"). Where it quotes the raw text last read ("last read: '...'", the literal
  /// of an overflowing number), a text of more than 8,192 bytes is given as its first and last
  /// 4,096 bytes (each cut where no UTF-8 character is split) with "<... {n} bytes ...>" between.
  std::string detail;
  /// For kDuplicateKey: the repeated key.
  std::string key;
};

/// One declared member of a typed record.
struct JsonMember {
  std::string_view key;
  /// Whether "missing field `{key}`" is reported when the member is absent.
  bool required = true;
};

/// The declaration of a typed record: how type errors name it ("struct Manifest"), its members
/// in declared order (at most 64), and whether an array of the members' values in declared
/// order reads too.
struct JsonRecordSpec {
  std::string_view expected;
  std::span<const JsonMember> members;
  bool sequence_form = false;
};

/// The nesting bound of every JSON text read: a container opened inside this many others is
/// refused. Writing a value back out recurses once per level, and no document of ours comes
/// near it.
inline constexpr std::size_t kMaxJsonDepth = 127;

/// How `read_json` reads.
struct JsonReadOptions {
  /// Containers may nest this deep; the first one opened inside as many others is kTooDeep.
  std::size_t max_depth = kMaxJsonDepth;
  /// When set, and the text's value is an object, each of this record's declared members may
  /// appear in it only once (kDuplicateKey). Every other repeated key keeps its last value.
  const JsonRecordSpec* record = nullptr;
};

/// Reads `text` as exactly one JSON value: no byte-order mark, only JSON white space (space,
/// tab, line feed, carriage return) around the value, strings well-formed UTF-8, and
/// `options`' nesting and duplicate rules. The first fault in reading order is reported.
/// Linear in the text's size.
tl::expected<nlohmann::json, JsonFault> read_json(std::string_view text,
                                                  const JsonReadOptions& options = {});

/// A fault found while reading a value as a typed record: its message, or nothing.
using RecordFault = std::optional<std::string>;

/// How a value is named in a type error: "null", "boolean `true`", "integer `5`", "floating
/// point `1.5`", "string \"x\"" (quoted as JSON), "sequence", "map".
std::string describe_json(const nlohmann::json& value);

/// "invalid type: {describe_json(value)}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

/// "invalid value: {describe_json(value)}, expected {expected}".
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

/// Reads a string ("expected a string").
RecordFault read_json_string(const nlohmann::json& value, std::string& out);
/// Reads a boolean ("expected a boolean").
RecordFault read_json_bool(const nlohmann::json& value, bool& out);
/// Reads an integer in 0..2^32-1 written without fraction or exponent ("expected u32").
RecordFault read_json_u32(const nlohmann::json& value, std::uint32_t& out);
/// Reads an integer in 0..2^64-1 written without fraction or exponent ("expected u64").
RecordFault read_json_u64(const nlohmann::json& value, std::uint64_t& out);

namespace json_record_detail {
std::string missing_field(std::string_view key);
std::string too_short(std::size_t length, const JsonRecordSpec& spec);
std::string too_long(std::size_t length);
/// "invalid length {length}, expected {what} of at most {max} bytes".
std::string text_too_long(std::size_t length, std::string_view what, std::size_t max);
}  // namespace json_record_detail

/// No bound on a string or key that `read_json_into` hands a place.
inline constexpr std::size_t kJsonUnbounded = std::numeric_limits<std::size_t>::max();

/// The longest string that a place which only names a string in its type fault is given whole:
/// up to it the fault quotes the whole string; past it, only these first bytes and the length.
inline constexpr std::size_t kMaxDescribedStringBytes = std::size_t{1} << 20;

/// Reads `value` as the record `spec`. An object's declared members go to `read(index, member)`
/// in the object's key order (undeclared members are skipped), the first fault winning; then the
/// first absent required member, in declared order, is "missing field `{key}`". With
/// `spec.sequence_form`, an array goes to `read` element by element in declared order: "invalid
/// length {n}, expected {spec.expected} with {count} elements" when it runs out first, "invalid
/// length {n}, expected fewer elements in array" when elements are left. Any other value:
/// `invalid_type(value, spec.expected)`.
template <class Read>
RecordFault read_json_record(const nlohmann::json& value, const JsonRecordSpec& spec, Read&& read) {
  const std::size_t count = spec.members.size();
  if (value.is_object()) {
    // At most a handful of members: a bit per member, found by a linear search.
    std::uint64_t seen = 0;
    for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
      for (std::size_t i = 0; i < count; ++i) {
        if (spec.members[i].key != key) continue;
        seen |= std::uint64_t{1} << i;
        if (RecordFault fault = read(i, member)) return fault;
        break;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (spec.members[i].required && (seen & (std::uint64_t{1} << i)) == 0) {
        return json_record_detail::missing_field(spec.members[i].key);
      }
    }
    return std::nullopt;
  }
  if (spec.sequence_form && value.is_array()) {
    const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
    for (std::size_t i = 0; i < count; ++i) {
      if (i >= elements.size()) return json_record_detail::too_short(elements.size(), spec);
      if (RecordFault fault = read(i, elements[i])) return fault;
    }
    if (elements.size() > count) return json_record_detail::too_long(elements.size());
    return std::nullopt;
  }
  return invalid_type(value, spec.expected);
}

class JsonObjectSink;

/// A typed place that `read_json_into` reads one JSON value into as it streams past: it takes
/// the value's kind and keeps only what it declares. The default answers refuse every kind with
/// `invalid_type`, naming the place by its `expected` text.
class JsonSink {
 public:
  explicit JsonSink(std::string_view expected) : expected_(expected) {}
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;
  virtual ~JsonSink() = default;

  /// A value is about to be read into this place; for a repeated member the later value
  /// replaces what the earlier one left.
  virtual void begin() {}
  /// A null, boolean, number or string in this place: its fault, or nothing. A string comes here
  /// only up to `max_string_bytes()`.
  virtual RecordFault scalar(nlohmann::json&& value);
  /// The longest string, in bytes after unescaping, that this place is given whole; a longer one
  /// is read to its end without being held and goes to `long_string`. By default
  /// `kMaxDescribedStringBytes`, since the default `scalar` only names a string in its fault.
  [[nodiscard]] virtual std::size_t max_string_bytes() const { return kMaxDescribedStringBytes; }
  /// A string longer than `max_string_bytes()` in this place: its first that many bytes and its
  /// whole length. By default its type fault, naming the string by its start and its length.
  virtual RecordFault long_string(std::string_view start, std::size_t length);
  /// An array in this place, whose contents are then skipped: its fault, or nothing.
  virtual RecordFault array();
  /// An object in this place: where its members go, or the fault (its contents are then
  /// skipped).
  virtual tl::expected<JsonObjectSink*, std::string> object();

  /// How type faults name this place ("a string", "struct Manifest").
  [[nodiscard]] std::string_view expected() const { return expected_; }

 private:
  std::string_view expected_;
};

/// The members of one object that `read_json_into` reads.
class JsonObjectSink {
 public:
  virtual ~JsonObjectSink() = default;
  /// Where the value of the member `key` goes (the sink may take `key` away), or nullptr to skip
  /// the value: skipped values are counted for nesting depth and never kept.
  virtual JsonSink* member(std::string& key) = 0;
  /// The longest key that `member` is asked about; a longer one is read without being held and
  /// goes to `long_key`. By default any.
  [[nodiscard]] virtual std::size_t max_key_bytes() const { return kJsonUnbounded; }
  /// Where the value of a member whose key of `length` bytes is longer than `max_key_bytes()`
  /// goes; by default nowhere (nullptr: the value is skipped).
  virtual JsonSink* long_key(std::size_t /*length*/) { return nullptr; }
  /// The value of the member that `member` last placed was read: its fault, or nothing.
  virtual void member_done(RecordFault fault) = 0;
  /// The object ended: its fault, or nothing.
  virtual RecordFault end() = 0;
};

/// A string, boolean or unsigned integer in the words of `read_json_string`, `read_json_bool`,
/// `read_json_u32` and `read_json_u64`, kept in `out`.
template <class T>
class JsonScalarSink final : public JsonSink {
 public:
  explicit JsonScalarSink(T& out);
  /// A string of at most `max_bytes`: a longer one is not held, and its fault is
  /// `text_too_long(length, "a string", max_bytes)`.
  JsonScalarSink(T& out, std::size_t max_bytes) requires std::is_same_v<T, std::string>;
  RecordFault scalar(nlohmann::json&& value) override;
  [[nodiscard]] std::size_t max_string_bytes() const override;
  RecordFault long_string(std::string_view start, std::size_t length) override;

 private:
  T& out_;
  std::size_t max_bytes_ = kJsonUnbounded;
};

extern template class JsonScalarSink<std::string>;
extern template class JsonScalarSink<bool>;
extern template class JsonScalarSink<std::uint32_t>;
extern template class JsonScalarSink<std::uint64_t>;

/// A record of `spec` (as an object only) read member by member, with the faults of
/// `read_json_record`: declared members go to `member_sink`, others are skipped, a repeated
/// member's later value replaces the earlier one; the fault is that of the failing member whose
/// key sorts first, else the first absent required member in declared order.
class JsonRecordSink : public JsonSink, public JsonObjectSink {
 public:
  /// `spec` must outlive the sink.
  explicit JsonRecordSink(const JsonRecordSpec& spec);

  void begin() override;
  tl::expected<JsonObjectSink*, std::string> object() override;
  JsonSink* member(std::string& key) override;
  /// The longest declared member's key: no longer one is a member.
  [[nodiscard]] std::size_t max_key_bytes() const override { return longest_key_; }
  void member_done(RecordFault fault) override;
  RecordFault end() override;

 protected:
  /// Where the value of the declared member at `index` goes.
  virtual JsonSink& member_sink(std::size_t index) = 0;

 private:
  const JsonRecordSpec& spec_;
  std::size_t longest_key_ = 0;
  std::uint64_t seen_ = 0;
  std::size_t current_ = 0;
  std::vector<RecordFault> faults_;
};

/// Reads `text` by the rules of `read_json` straight into `root`, holding no value of its own.
/// A JSON fault wins over every fault of the sinks, which only counts once the whole text has
/// read; otherwise gives the fault of the root value, or nothing. Memory beyond the sinks' own
/// is a few KiB and the strings and keys the sinks are given (each within its place's bound):
/// skipped values, white space and long numbers cost nothing more.
tl::expected<RecordFault, JsonFault> read_json_into(std::string_view text, JsonSink& root,
                                                    const JsonReadOptions& options = {});

/// A JSON text that arrives in pieces: each call gives the next piece, which stays valid until
/// the next call; an empty piece ends the text (and every later call gives one too).
using JsonPieces = std::function<std::string_view()>;

/// `read_json_into` on the text that `next` gives piece by piece, with the same result and the
/// same fault (kind, position, line, column, detail) as on the whole text; the text is never
/// held. Stops taking pieces at the first fault.
tl::expected<RecordFault, JsonFault> read_json_into(const JsonPieces& next, JsonSink& root,
                                                    const JsonReadOptions& options = {});

}  // namespace vantae
