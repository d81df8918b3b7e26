#include "vantae/json_read.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vantae {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The JSON library's message without its "[json.exception.parse_error.101] " name and, for a
// parse error, without "parse error at line L, column C: ". This is the only place that reads
// the library's message text; positions come from the byte offset alone.
std::string library_detail(const Json::exception& ex) {
  std::string_view text = ex.what();
  if (const auto name_end = text.find("] "); name_end != text.npos) {
    text.remove_prefix(name_end + 2);
  }
  if (ex.id >= 100 && ex.id < 200) {
    if (const auto colon = text.find(": "); colon != text.npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

// 1-based line and column of the byte at `index`.
void locate(std::string_view text, std::size_t index, JsonFault& fault) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  fault.position = index;
  fault.line = line;
  fault.column = index - line_start + 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a whole JSON number literal.
bool is_number_literal(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// Line and column of a syntax fault as the library counts them. `count` is the number of bytes
// the library had taken in (one more than the text holds when it ran out). The library looks one
// byte past a number and gives that byte back; when the byte is a line break, its line count
// goes back but its column stays at 0, and its messages say "column 0".
void locate_as_library(std::string_view text, std::size_t count, std::string_view last_token,
                       JsonFault& fault) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < count && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  fault.position = count == 0 ? 0 : count - 1;
  fault.line = line;
  fault.column = count - line_start;
  if (count < text.size() && text[count] == '\n' && is_number_literal(last_token)) fault.column = 0;
}

// The offset of the first bracket outside string literals that opens inside `max_depth` others.
// Used only on a prefix the parser accepted, so the plain scan is exact there.
std::size_t too_deep_position(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (depth == max_depth) return i;
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Builds the value from the parser's events. nlohmann's parse callback could apply the depth and
// duplicate rules too, but its parser rescans the parent object each time an object ends, which
// makes a map of n entries cost n^2; this builder does constant work per event (plus the map's
// own insertion, constant for keys that arrive in order).
class DomBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit DomBuilder(const JsonReadOptions& options) : options_(options) {
    if (options_.record != nullptr) seen_.assign(options_.record->members.size(), false);
  }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*literal*/) override {
    return put(Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) override { return open(Json::value_t::object); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    if (open_.size() == 1 && options_.record != nullptr && !note_record_key(key)) return false;
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    // The signed form writes keys in ascending order, so most go straight to the end.
    if (object.empty() || object.rbegin()->first < key) {
      member_ = &object.emplace_hint(object.end(), std::move(key), nullptr)->second;
    } else {
      // A repeated key's later value replaces the earlier one.
      member_ = &object[std::move(key)];
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& ex) override {
    failed_ = true;
    error_position_ = position;
    error_token_ = last_token;
    error_id_ = ex.id;
    error_detail_ = library_detail(ex);
    return false;
  }

  // The fault once the parser stopped, given the text it read.
  [[nodiscard]] JsonFault fault(std::string_view text) const {
    JsonFault fault;
    if (too_deep_) {
      fault.kind = JsonFaultKind::kTooDeep;
      locate(text, too_deep_position(text, options_.max_depth), fault);
    } else if (duplicate_) {
      fault.kind = JsonFaultKind::kDuplicateKey;
      fault.key = duplicate_key_;
    } else if (error_id_ == 406) {
      // The library reports the offset after the literal, which is the token it read.
      fault.kind = JsonFaultKind::kNumberOutOfRange;
      fault.detail = error_detail_;
      locate(text, error_position_ - std::min(error_position_, error_token_.size()), fault);
    } else {
      fault.kind = complete_ ? JsonFaultKind::kTrailingCharacters : JsonFaultKind::kSyntax;
      fault.detail = error_detail_;
      locate_as_library(text, error_position_, error_token_, fault);
    }
    return fault;
  }

  [[nodiscard]] bool failed() const { return failed_ || too_deep_ || duplicate_; }
  Json& root() { return root_; }

 private:
  // Places a value where the parser is: the root, the next array element or the member whose
  // key came last. Gives its address.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& array = *parent.get_ptr<Json::array_t*>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(Json&& value) {
    place(std::move(value));
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool open(Json::value_t type) {
    if (open_.size() >= options_.max_depth) {
      too_deep_ = true;
      return false;
    }
    // An open container's address stays valid: nothing is added to its parent until it closes.
    open_.push_back(place(Json(type)));
    return true;
  }

  bool close() {
    open_.pop_back();
    if (open_.empty()) complete_ = true;
    return true;
  }

  // Notes `key` when it is a declared member of the record; false when it was noted before.
  bool note_record_key(const std::string& key) {
    const auto& members = options_.record->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != key) continue;
      if (seen_[i]) {
        duplicate_ = true;
        duplicate_key_ = key;
        return false;
      }
      seen_[i] = true;
      break;
    }
    return true;
  }

  const JsonReadOptions& options_;
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::vector<bool> seen_;
  bool complete_ = false;
  bool too_deep_ = false;
  bool duplicate_ = false;
  std::string duplicate_key_;
  bool failed_ = false;
  std::size_t error_position_ = 0;
  std::string error_token_;
  int error_id_ = 0;
  std::string error_detail_;
};

std::string describe_float(const Json& value) {
  std::string digits = value.dump();
  // The library writes finite doubles with a "." or an exponent already; this keeps other
  // values (written as "null") recognisably floating.
  if (digits.find_first_of(".eE") == std::string::npos) digits += ".0";
  return "floating point `" + digits + "`";
}

RecordFault read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out) {
  // The library keeps numbers with a fraction or an exponent as doubles, and integers beyond
  // both 64-bit ranges too, so only its two integer kinds can pass.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return invalid_value(value, expected);
    out = n;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0) return invalid_value(value, expected);
    out = static_cast<std::uint64_t>(n);  // "-0"
    return std::nullopt;
  }
  return invalid_type(value, expected);
}

}  // namespace

tl::expected<Json, JsonFault> read_json(std::string_view text, const JsonReadOptions& options) {
  // The library would skip a byte-order mark silently.
  if (text.starts_with(kByteOrderMark)) {
    JsonFault fault;
    fault.kind = JsonFaultKind::kByteOrderMark;
    locate(text, 0, fault);
    return tl::unexpected(std::move(fault));
  }
  DomBuilder builder(options);
  Json::sax_parse(text, &builder);
  if (builder.failed()) return tl::unexpected(builder.fault(text));
  // The library takes a NUL byte for the end of the text and ignores what follows; no NUL can be
  // part of a value, so one here is where it stopped.
  if (const auto nul = text.find('\0'); nul != text.npos) {
    JsonFault fault;
    fault.kind = JsonFaultKind::kTrailingCharacters;
    fault.detail = "unexpected NUL byte after the value";
    locate(text, nul, fault);
    return tl::unexpected(std::move(fault));
  }
  return std::move(builder.root());
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return describe_float(value);
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json(value) + ", expected " + std::string(expected);
}

RecordFault read_json_string(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

RecordFault read_json_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

RecordFault read_json_u32(const Json& value, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (auto fault = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32", n)) {
    return fault;
  }
  out = static_cast<std::uint32_t>(n);
  return std::nullopt;
}

RecordFault read_json_u64(const Json& value, std::uint64_t& out) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

namespace json_record_detail {

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string too_short(std::size_t length, const JsonRecordSpec& spec) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(spec.expected) +
         " with " + std::to_string(spec.members.size()) + " elements";
}

std::string too_long(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace json_record_detail

}  // namespace vantae
