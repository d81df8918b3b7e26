/*
 * Turns JSON text into a whole `nlohmann::json` value, or hands it value by value to
 * caller-supplied sinks, in both cases by feeding `json_parse::parse` one of two event handlers.
 * `DomBuilder` keeps a stack of open containers and places each value under the innermost one,
 * while `SinkReader` routes each value to the sink its key chose and only counts the nesting of
 * values no sink takes. A syntax fault from the parser wins over everything else; otherwise the
 * result is the root's `RecordFault`, which is empty when every sink accepted its value. The rest
 * words the type, value and length faults, implements the default sink behaviour and the four
 * scalar sinks, and has record sinks report their first fault in key order.
 */
#include "vantae/json_read.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_parse.h"

namespace vantae {
namespace {

using Json = nlohmann::json;
using json_parse::JsonEvents;

// Builds the whole value, with constant work per event (plus the map's own insertion, constant
// for keys that arrive in order).
class DomBuilder final : public JsonEvents {
 public:
  // Asks for every string and key whole, so the tree holds their full text; the long_* handlers
  // below keep nothing.
  std::size_t string_bound() override { return kJsonUnbounded; }
  std::size_t key_bound() override { return kJsonUnbounded; }
  void scalar(Json&& value) override { place(std::move(value)); }
  void long_string(std::string& /*start*/, std::size_t /*length*/) override {}
  void long_key(std::size_t /*length*/) override {}
  void start_object() override { open(Json::value_t::object); }
  void start_array() override { open(Json::value_t::array); }
  // The parser pairs each end with its start, so the back of the stack is the container being
  // closed.
  void end_object() override { open_.pop_back(); }
  void end_array() override { open_.pop_back(); }

  void key(std::string& key) override {
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    // The signed form writes keys in ascending order, so most go straight to the end.
    if (object.empty() || object.rbegin()->first < key) {
      // Adds a null slot for the value that follows; the next `place` writes into it through
      // `member_`. With keys "a" then "b", "b" goes to the end; a second "a" takes the other
      // branch, finds the old slot, and its later value overwrites it.
      member_ = &object.emplace_hint(object.end(), std::move(key), nullptr)->second;
    } else {
      // A repeated key's later value replaces the earlier one.
      member_ = &object[std::move(key)];
    }
  }

  Json& root() { return root_; }

 private:
  // Places a value where the parser is: the root, the next array element or the member whose
  // key came last. Gives its address.
  Json* place(Json&& value) {
    // No container is open, so this is the root value, as for the text "-0".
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

  void open(Json::value_t type) {
    // An open container's address stays valid: nothing is added to its parent until it closes.
    open_.push_back(place(Json(type)));
  }

  // `open_` holds the addresses of the open containers, innermost last. `member_` points into a
  // `std::map` node, whose address survives later insertions.
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

// Hands the values to sinks. Values that no sink takes are only counted, so that the end of the
// skipped container is known; nothing of them is kept.
class SinkReader final : public JsonEvents {
 public:
  // The root sink is reset before any event arrives, so it can be read into more than once.
  explicit SinkReader(JsonSink& root) : next_(&root) { root.begin(); }

  // A bound of 0 while skipping, or with no sink waiting, means any non-empty string arrives as
  // `long_string` with nothing of it held.
  std::size_t string_bound() override {
    if (skipped_ > 0 || next_ == nullptr) return 0;
    return next_->max_string_bytes();
  }

  // Keys only come inside an object, and when nothing is being skipped that object is the
  // innermost open sink.
  std::size_t key_bound() override {
    if (skipped_ > 0) return 0;
    return open_.back()->max_key_bytes();
  }

  // `take_next` clears `next_`, so each sink gets one value at most; a null sink means a member
  // nobody took, and its value is dropped.
  void scalar(Json&& value) override {
    if (skipped_ > 0) return;
    if (JsonSink* sink = take_next()) finish(sink->scalar(std::move(value)));
  }

  void long_string(std::string& start, std::size_t length) override {
    if (skipped_ > 0) return;
    if (JsonSink* sink = take_next()) finish(sink->long_string(start, length));
  }

  // `skipped_` is the nesting depth inside a skipped value. Skipping {"a":[{}]} takes it 1, 2, 3,
  // 2, 1, 0, and at 0 events reach sinks again.
  void start_object() override {
    if (skipped_ > 0) {
      ++skipped_;
      return;
    }
    JsonSink* sink = take_next();
    if (sink == nullptr) {
      skipped_ = 1;
      return;
    }
    auto object = sink->object();
    // A sink that refuses objects records a type fault for this member, and the whole object is
    // skipped.
    if (!object) {
      finish(std::move(object.error()));
      skipped_ = 1;
      return;
    }
    open_.push_back(*object);
  }

  // The member's sink, or null, which makes its value skipped.
  void key(std::string& key) override {
    if (skipped_ == 0) next_ = open_.back()->member(key);
  }

  void long_key(std::size_t length) override {
    if (skipped_ == 0) next_ = open_.back()->long_key(length);
  }

  void end_object() override {
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    JsonObjectSink* object = open_.back();
    // The object is popped before `finish`, so its own fault lands on its parent, or on the root
    // when it was the outermost value.
    open_.pop_back();
    finish(object->end());
  }

  void start_array() override {
    if (skipped_ > 0) {
      ++skipped_;
      return;
    }
    // Every array is skipped: a sink takes only its kind.
    if (JsonSink* sink = take_next()) finish(sink->array());
    // The count starts even when the sink refused, so the elements are counted and not delivered.
    skipped_ = 1;
  }

  // Every array is skipped, so `skipped_` is at least 1 here.
  void end_array() override { --skipped_; }

  RecordFault& root_fault() { return root_fault_; }

 private:
  JsonSink* take_next() { return std::exchange(next_, nullptr); }

  // A value at top level sets the root fault; inside an object the fault goes to that object's
  // `member_done`.
  void finish(RecordFault fault) {
    if (open_.empty()) {
      root_fault_ = std::move(fault);
    } else {
      open_.back()->member_done(std::move(fault));
    }
  }

  JsonSink* next_;
  std::vector<JsonObjectSink*> open_;
  std::size_t skipped_ = 0;
  RecordFault root_fault_;
};

std::string describe_float(const Json& value) {
  std::string digits = value.dump();
  // The library writes finite doubles with a "." or an exponent already; this keeps other
  // values (written as "null") recognisably floating.
  if (digits.find_first_of(".eE") == std::string::npos) digits += ".0";
  return "floating point `" + digits + "`";
}

// For example, with the u32 limit, 4294967296 gives "invalid value: integer `4294967296`, expected
// u32", -1 gives an invalid value, and 1.5 gives "invalid type: floating point `1.5`".
RecordFault read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                          std::uint64_t& out) {
  // Numbers with a fraction or an exponent are read as doubles, as the JSON library reads them,
  // and integers beyond both 64-bit ranges too, so only the two integer kinds can pass.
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

// `text` as the one piece of a text.
JsonPieces whole_text(std::string_view text) {
  // Gives the text once and then an empty view, which ends the text; an empty `text` therefore
  // reads as an empty text.
  return [text, given = false]() mutable -> std::string_view {
    if (given) return {};
    given = true;
    return text;
  };
}

// How a type fault names a string of `length` bytes of which only `start` was held.
std::string describe_long_string(std::string_view start, std::size_t length) {
  // Cut where no UTF-8 character is split.
  std::size_t keep = start.size();
  // Looks back up to 3 bytes for the lead byte of the last character. A start ending in C3 has
  // lead C3 at back 1, needing 2 bytes, so that byte is dropped; one ending in C3 A9 finds the
  // lead at back 2 and is kept whole.
  for (std::size_t back = 1; back <= 3 && back <= start.size(); ++back) {
    const auto lead = static_cast<unsigned char>(start[start.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (size > back) keep = start.size() - back;
    break;
  }
  // `replace` writes invalid UTF-8 as U+FFFD instead of throwing.
  return "string " +
         Json(std::string(start.substr(0, keep)))
             .dump(-1, ' ', false, Json::error_handler_t::replace) +
         "... (" + std::to_string(length) + " bytes)";
}

}  // namespace

tl::expected<Json, JsonFault> read_json(std::string_view text, const JsonReadOptions& options) {
  DomBuilder builder;
  // On a fault, the partly built tree is thrown away with the builder.
  if (auto read = json_parse::parse(whole_text(text), builder, options); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return std::move(builder.root());
}

tl::expected<RecordFault, JsonFault> read_json_into(std::string_view text, JsonSink& root,
                                                    const JsonReadOptions& options) {
  return read_json_into(whole_text(text), root, options);
}

tl::expected<RecordFault, JsonFault> read_json_into(const JsonPieces& next, JsonSink& root,
                                                    const JsonReadOptions& options) {
  SinkReader reader(root);
  // A parse fault is returned even when sinks already recorded faults of their own.
  if (auto read = json_parse::parse(next, reader, options); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return std::move(reader.root_fault());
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
      // `replace` writes invalid UTF-8 as U+FFFD instead of throwing, as in the string case of
      // `describe_long_string`.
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
  // `read_unsigned` already checked the u32 maximum, so the cast keeps the value.
  out = static_cast<std::uint32_t>(n);
  return std::nullopt;
}

RecordFault read_json_u64(const Json& value, std::uint64_t& out) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

// The base sink takes no value: each kind is refused with the sink's expected wording, e.g.
// "invalid type: integer `5`, expected a string".
RecordFault JsonSink::scalar(Json&& value) { return invalid_type(value, expected_); }

RecordFault JsonSink::long_string(std::string_view start, std::size_t length) {
  return "invalid type: " + describe_long_string(start, length) + ", expected " +
         std::string(expected_);
}

// An empty array is built only so that `describe_json` names it "sequence"; `object` below gets
// "map" the same way.
RecordFault JsonSink::array() { return invalid_type(Json::array(), expected_); }

tl::expected<JsonObjectSink*, std::string> JsonSink::object() {
  return tl::unexpected(invalid_type(Json::object(), expected_));
}

namespace {

// Only the four specialisations below are used, one for each explicit instantiation.
template <class T>
constexpr std::string_view kScalarExpected = "";
template <>
constexpr std::string_view kScalarExpected<std::string> = "a string";
template <>
constexpr std::string_view kScalarExpected<bool> = "a boolean";
template <>
constexpr std::string_view kScalarExpected<std::uint32_t> = "u32";
template <>
constexpr std::string_view kScalarExpected<std::uint64_t> = "u64";

}  // namespace

template <class T>
JsonScalarSink<T>::JsonScalarSink(T& out) : JsonSink(kScalarExpected<T>), out_(out) {}

template <class T>
JsonScalarSink<T>::JsonScalarSink(T& out,
                                  std::size_t max_bytes) requires std::is_same_v<T, std::string>
    : JsonSink(kScalarExpected<T>), out_(out), max_bytes_(max_bytes) {}

template <class T>
std::size_t JsonScalarSink<T>::max_string_bytes() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return max_bytes_;
  } else {
    return JsonSink::max_string_bytes();
  }
}

template <class T>
RecordFault JsonScalarSink<T>::long_string(std::string_view start, std::size_t length) {
  if constexpr (std::is_same_v<T, std::string>) {
    // With a bound of 4, "abcde" gives "invalid length 5, expected a string of at most 4 bytes".
    return json_record_detail::text_too_long(length, "a string", max_bytes_);
  } else {
    return JsonSink::long_string(start, length);
  }
}

template <class T>
RecordFault JsonScalarSink<T>::scalar(Json&& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Moved, not copied: a long text costs its size once.
    if (!value.is_string()) return invalid_type(value, expected());
    out_ = std::move(value.get_ref<std::string&>());
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_json_bool(value, out_);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_json_u32(value, out_);
  } else {
    return read_json_u64(value, out_);
  }
}

// The template members are defined only in this file, so these four types are the ones callers can
// use.
template class JsonScalarSink<std::string>;
template class JsonScalarSink<bool>;
template class JsonScalarSink<std::uint32_t>;
template class JsonScalarSink<std::uint64_t>;

JsonRecordSink::JsonRecordSink(const JsonRecordSpec& spec)
    : JsonSink(spec.expected), spec_(spec), faults_(spec.members.size()) {
  for (const JsonMember& member : spec.members) {
    longest_key_ = std::max(longest_key_, member.key.size());
  }
}

// Called again whenever the member's key repeats, so a later {"inner":{}} clears what an earlier
// {"inner":{"name":"a"}} saw, and "name" goes missing again.
void JsonRecordSink::begin() {
  seen_ = 0;
  for (RecordFault& fault : faults_) fault.reset();
}

tl::expected<JsonObjectSink*, std::string> JsonRecordSink::object() { return this; }

JsonSink* JsonRecordSink::member(std::string& key) {
  for (std::size_t i = 0; i < spec_.members.size(); ++i) {
    if (spec_.members[i].key != key) continue;
    // Bit i of a 64-bit mask marks member i as seen; the fault is cleared so a repeated key's
    // later value decides.
    seen_ |= std::uint64_t{1} << i;
    faults_[i].reset();
    current_ = i;
    JsonSink& sink = member_sink(i);
    sink.begin();
    return &sink;
  }
  return nullptr;
}

// `current_` is the member whose key came last, and its value always ends before the next key.
void JsonRecordSink::member_done(RecordFault fault) { faults_[current_] = std::move(fault); }

// In {"on":1,"name":5} both members fault, and "name" < "on", so the string fault wins. Missing
// fields are checked only when no member faulted, in spec order.
RecordFault JsonRecordSink::end() {
  // `read_json_record` takes the members in key order and stops at the first fault.
  const RecordFault* first = nullptr;
  std::string_view first_key;
  for (std::size_t i = 0; i < spec_.members.size(); ++i) {
    if (!faults_[i]) continue;
    if (first == nullptr || spec_.members[i].key < first_key) {
      first = &faults_[i];
      first_key = spec_.members[i].key;
    }
  }
  if (first != nullptr) return *first;
  for (std::size_t i = 0; i < spec_.members.size(); ++i) {
    if (spec_.members[i].required && (seen_ & (std::uint64_t{1} << i)) == 0) {
      return json_record_detail::missing_field(spec_.members[i].key);
    }
  }
  return std::nullopt;
}

namespace json_record_detail {

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// For a 3-member spec given 2 elements: "invalid length 2, expected struct R with 3 elements".
std::string too_short(std::size_t length, const JsonRecordSpec& spec) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(spec.expected) +
         " with " + std::to_string(spec.members.size()) + " elements";
}

std::string too_long(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

std::string text_too_long(std::size_t length, std::string_view what, std::size_t max) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(what) +
         " of at most " + std::to_string(max) + " bytes";
}

}  // namespace json_record_detail

}  // namespace vantae
