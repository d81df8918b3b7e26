#include "vantae/json_read.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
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

// The 1-based line that holds the byte at `end`, and the offset where that line starts.
struct LineStart {
  std::size_t line = 1;
  std::size_t start = 0;
};
LineStart line_before(std::string_view text, std::size_t end) {
  LineStart at;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.start = i + 1;
    }
  }
  return at;
}

// What a fault's place is worked out from: the whole text, or what a reader of pieces still
// knows of the text it has read.
class TextSeen {
 public:
  virtual ~TextSeen() = default;
  // `line_before` of the text, for an `end` at most one byte before the last byte read, or at
  // the start of a number literal being read.
  [[nodiscard]] virtual LineStart line_start(std::size_t end) const = 0;
  // Whether the byte at `index`, the last one read or before it, is a line feed.
  [[nodiscard]] virtual bool line_feed_at(std::size_t index) const = 0;
  // The parser is refusing a container that opens too deep; its bracket is the last byte read.
  virtual void note_too_deep() {}
  // The offset of that bracket.
  [[nodiscard]] virtual std::size_t too_deep_position(std::size_t max_depth) const = 0;
};

// 1-based line and column of the byte at `index`.
void locate(const TextSeen& text, std::size_t index, JsonFault& fault) {
  const auto [line, line_start] = text.line_start(index);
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
void locate_as_library(const TextSeen& text, std::size_t count, std::string_view last_token,
                       JsonFault& fault) {
  const auto [line, line_start] = text.line_start(count);
  fault.position = count == 0 ? 0 : count - 1;
  fault.line = line;
  fault.column = count - line_start;
  if (is_number_literal(last_token) && text.line_feed_at(count)) fault.column = 0;
}

// The offset of the first bracket outside string literals that opens inside `max_depth` others.
// Used only on a prefix the parser accepted, so the plain scan is exact there.
std::size_t first_too_deep_bracket(std::string_view text, std::size_t max_depth) {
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

class WholeText final : public TextSeen {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
  [[nodiscard]] LineStart line_start(std::size_t end) const override {
    return line_before(text_, end);
  }
  [[nodiscard]] bool line_feed_at(std::size_t index) const override {
    return index < text_.size() && text_[index] == '\n';
  }
  [[nodiscard]] std::size_t too_deep_position(std::size_t max_depth) const override {
    return first_too_deep_bracket(text_, max_depth);
  }

 private:
  std::string_view text_;
};

// A text read piece by piece, of which only the current piece is kept, with the line count of
// the pieces before it: enough to place any fault, which lies at most one byte before the last
// byte read, or at the start of the number literal last read, which holds no line break.
class PieceCursor final : public TextSeen {
 public:
  explicit PieceCursor(const JsonPieces& next) : next_(next) {}

  // Whether the text starts with a byte-order mark: reads until three bytes are at hand.
  bool starts_with_bom() {
    if (!more()) return false;
    if (static_cast<std::size_t>(end_ - begin_) < kByteOrderMark.size()) {
      // The first pieces are short: they are read on into a piece of our own.
      first_.assign(begin_, end_);
      while (first_.size() < kByteOrderMark.size()) {
        const std::string_view piece = next_();
        if (piece.empty()) {
          ended_ = true;
          break;
        }
        first_.append(piece);
      }
      begin_ = pos_ = first_.data();
      end_ = begin_ + first_.size();
    }
    return std::string_view(begin_, end_ - begin_).starts_with(kByteOrderMark);
  }

  // Whether a byte is left to read; takes the next piece when the current one is used up.
  bool more() { return pos_ != end_ || next_piece(); }
  [[nodiscard]] char current() const { return *pos_; }
  void advance() { ++pos_; }

  [[nodiscard]] std::size_t bytes_read() const {
    return offset_ + static_cast<std::size_t>(pos_ - begin_);
  }
  // The last byte read, if any.
  [[nodiscard]] std::optional<char> last_byte() const {
    if (pos_ != begin_) return pos_[-1];
    if (offset_ > 0) return previous_last_;
    return std::nullopt;
  }

  [[nodiscard]] LineStart line_start(std::size_t end) const override {
    LineStart at{lines_before_ + 1, line_start_before_};
    if (end <= offset_) return at;
    const std::size_t stop = std::min(end - offset_, static_cast<std::size_t>(pos_ - begin_));
    for (std::size_t i = 0; i < stop; ++i) {
      if (begin_[i] == '\n') {
        ++at.line;
        at.start = offset_ + i + 1;
      }
    }
    return at;
  }
  [[nodiscard]] bool line_feed_at(std::size_t index) const override {
    if (index >= offset_) {
      return index < bytes_read() && begin_[index - offset_] == '\n';
    }
    return index + 1 == offset_ && previous_last_ == '\n';
  }
  void note_too_deep() override { too_deep_at_ = bytes_read() - 1; }
  [[nodiscard]] std::size_t too_deep_position(std::size_t /*max_depth*/) const override {
    return too_deep_at_;
  }

 private:
  bool next_piece() {
    if (ended_) return false;
    // The lines of the piece read to its end, counted before `next_` may reuse its bytes.
    const std::string_view done(begin_, end_ - begin_);
    if (!done.empty()) {
      lines_before_ += static_cast<std::size_t>(std::count(done.begin(), done.end(), '\n'));
      if (const auto last = done.rfind('\n'); last != done.npos) {
        line_start_before_ = offset_ + last + 1;
      }
      previous_last_ = done.back();
      offset_ += done.size();
    }
    const std::string_view piece = next_();
    begin_ = pos_ = piece.data();
    end_ = begin_ + piece.size();
    if (piece.empty()) {
      ended_ = true;
      begin_ = pos_ = end_ = nullptr;
      return false;
    }
    return true;
  }

  const JsonPieces& next_;
  const char* begin_ = nullptr;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  std::size_t offset_ = 0;  // of `begin_` in the text
  std::size_t lines_before_ = 0;
  std::size_t line_start_before_ = 0;
  char previous_last_ = 0;
  bool ended_ = false;
  std::string first_;
  std::size_t too_deep_at_ = 0;
};

// The JSON library's view of a `PieceCursor`: an input iterator whose end is any iterator
// without a cursor.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PieceIterator() = default;
  explicit PieceIterator(PieceCursor& cursor) : cursor_(&cursor) {}

  char operator*() const { return cursor_->current(); }
  PieceIterator& operator++() {
    cursor_->advance();
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    cursor_->advance();
    return before;
  }
  friend bool operator==(const PieceIterator& a, const PieceIterator& b) {
    PieceCursor* cursor = a.cursor_ != nullptr ? a.cursor_ : b.cursor_;
    return cursor == nullptr || !cursor->more();
  }
  friend bool operator!=(const PieceIterator& a, const PieceIterator& b) { return !(a == b); }

 private:
  PieceCursor* cursor_ = nullptr;
};

// What `CheckedParse` hands on: the values of the text in reading order, once checked.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void scalar(Json&& value) = 0;
  virtual void start_object() = 0;
  virtual void key(std::string& key) = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
};

// Texts up to this many bytes are copied out of the library's token buffer rather than taken.
constexpr std::size_t kShortText = 4096;

// Applies the depth and duplicate rules to the parser's events and keeps its fault, handing the
// events on. nlohmann's parse callback could apply the rules too, but its parser rescans the
// parent object each time an object ends, which makes a map of n entries cost n^2; this does
// constant work per event.
class CheckedParse final : public nlohmann::json_sax<Json> {
 public:
  CheckedParse(const JsonReadOptions& options, JsonEvents& events, TextSeen& text)
      : options_(options), events_(events), text_(text) {
    if (options_.record != nullptr) seen_.assign(options_.record->members.size(), false);
  }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*literal*/) override {
    return put(Json(value));
  }
  bool string(string_t& value) override {
    // The library's buffer grows by doubling and serves every token: a short text is copied at
    // its size, so that a record holding many keeps no slack, and the buffer stays for the next.
    if (value.size() <= kShortText) return put(Json(std::as_const(value)));
    return put(Json(std::move(value)));
  }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) override {
    if (!open()) return false;
    events_.start_object();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    if (!open()) return false;
    events_.start_array();
    return true;
  }
  bool end_object() override {
    events_.end_object();
    return close();
  }
  bool end_array() override {
    events_.end_array();
    return close();
  }

  bool key(string_t& key) override {
    if (depth_ == 1 && options_.record != nullptr && !note_record_key(key)) return false;
    events_.key(key);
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

  // The fault once the parser stopped.
  [[nodiscard]] JsonFault fault() const {
    const TextSeen& text = text_;
    JsonFault fault;
    if (too_deep_) {
      fault.kind = JsonFaultKind::kTooDeep;
      locate(text, text.too_deep_position(options_.max_depth), fault);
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

 private:
  bool put(Json&& value) {
    events_.scalar(std::move(value));
    if (depth_ == 0) complete_ = true;
    return true;
  }

  bool open() {
    if (depth_ >= options_.max_depth) {
      too_deep_ = true;
      text_.note_too_deep();
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) complete_ = true;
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
  JsonEvents& events_;
  TextSeen& text_;
  std::size_t depth_ = 0;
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

JsonFault byte_order_mark_fault(const TextSeen& text) {
  JsonFault fault;
  fault.kind = JsonFaultKind::kByteOrderMark;
  locate(text, 0, fault);
  return fault;
}

JsonFault nul_fault(const TextSeen& text, std::size_t at) {
  JsonFault fault;
  fault.kind = JsonFaultKind::kTrailingCharacters;
  fault.detail = "unexpected NUL byte after the value";
  locate(text, at, fault);
  return fault;
}

// Reads `text` into `events` by the rules of `read_json`.
tl::expected<void, JsonFault> read_events(std::string_view text, JsonEvents& events,
                                          const JsonReadOptions& options) {
  // The library would skip a byte-order mark silently.
  WholeText whole(text);
  if (text.starts_with(kByteOrderMark)) return tl::unexpected(byte_order_mark_fault(whole));
  CheckedParse parse(options, events, whole);
  Json::sax_parse(text, &parse);
  if (parse.failed()) return tl::unexpected(parse.fault());
  // The library takes a NUL byte for the end of the text and ignores what follows; no NUL can be
  // part of a value, so one here is where it stopped.
  if (const auto nul = text.find('\0'); nul != text.npos) {
    return tl::unexpected(nul_fault(whole, nul));
  }
  return {};
}

// `read_events` on a text read piece by piece.
tl::expected<void, JsonFault> read_events(const JsonPieces& next, JsonEvents& events,
                                          const JsonReadOptions& options) {
  PieceCursor cursor(next);
  if (cursor.starts_with_bom()) return tl::unexpected(byte_order_mark_fault(cursor));
  CheckedParse parse(options, events, cursor);
  Json::sax_parse(PieceIterator(cursor), PieceIterator(), &parse);
  if (parse.failed()) return tl::unexpected(parse.fault());
  // The parser stops at the first NUL, which is then the last byte it read.
  if (cursor.last_byte() == '\0') return tl::unexpected(nul_fault(cursor, cursor.bytes_read() - 1));
  return {};
}

// Builds the whole value, with constant work per event (plus the map's own insertion, constant
// for keys that arrive in order).
class DomBuilder final : public JsonEvents {
 public:
  void scalar(Json&& value) override { place(std::move(value)); }
  void start_object() override { open(Json::value_t::object); }
  void start_array() override { open(Json::value_t::array); }
  void end_object() override { open_.pop_back(); }
  void end_array() override { open_.pop_back(); }

  void key(std::string& key) override {
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    // The signed form writes keys in ascending order, so most go straight to the end.
    if (object.empty() || object.rbegin()->first < key) {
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

  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

// Hands the values to sinks. Values that no sink takes are only counted, so that the end of the
// skipped container is known; nothing of them is kept.
class SinkReader final : public JsonEvents {
 public:
  explicit SinkReader(JsonSink& root) : next_(&root) { root.begin(); }

  void scalar(Json&& value) override {
    if (skipped_ > 0) return;
    if (JsonSink* sink = take_next()) finish(sink->scalar(std::move(value)));
  }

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
    if (!object) {
      finish(std::move(object.error()));
      skipped_ = 1;
      return;
    }
    open_.push_back(*object);
  }

  void key(std::string& key) override {
    if (skipped_ == 0) next_ = open_.back()->member(key);
  }

  void end_object() override {
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    JsonObjectSink* object = open_.back();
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
    skipped_ = 1;
  }

  void end_array() override { --skipped_; }

  RecordFault& root_fault() { return root_fault_; }

 private:
  JsonSink* take_next() { return std::exchange(next_, nullptr); }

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
  DomBuilder builder;
  if (auto read = read_events(text, builder, options); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return std::move(builder.root());
}

tl::expected<RecordFault, JsonFault> read_json_into(std::string_view text, JsonSink& root,
                                                    const JsonReadOptions& options) {
  SinkReader reader(root);
  if (auto read = read_events(text, reader, options); !read) {
    return tl::unexpected(std::move(read.error()));
  }
  return std::move(reader.root_fault());
}

tl::expected<RecordFault, JsonFault> read_json_into(const JsonPieces& next, JsonSink& root,
                                                    const JsonReadOptions& options) {
  SinkReader reader(root);
  if (auto read = read_events(next, reader, options); !read) {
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

RecordFault JsonSink::scalar(Json&& value) { return invalid_type(value, expected_); }

RecordFault JsonSink::array() { return invalid_type(Json::array(), expected_); }

tl::expected<JsonObjectSink*, std::string> JsonSink::object() {
  return tl::unexpected(invalid_type(Json::object(), expected_));
}

namespace {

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

template class JsonScalarSink<std::string>;
template class JsonScalarSink<bool>;
template class JsonScalarSink<std::uint32_t>;
template class JsonScalarSink<std::uint64_t>;

JsonRecordSink::JsonRecordSink(const JsonRecordSpec& spec)
    : JsonSink(spec.expected), spec_(spec), faults_(spec.members.size()) {}

void JsonRecordSink::begin() {
  seen_ = 0;
  for (RecordFault& fault : faults_) fault.reset();
}

tl::expected<JsonObjectSink*, std::string> JsonRecordSink::object() { return this; }

JsonSink* JsonRecordSink::member(std::string& key) {
  for (std::size_t i = 0; i < spec_.members.size(); ++i) {
    if (spec_.members[i].key != key) continue;
    seen_ |= std::uint64_t{1} << i;
    faults_[i].reset();
    current_ = i;
    JsonSink& sink = member_sink(i);
    sink.begin();
    return &sink;
  }
  return nullptr;
}

void JsonRecordSink::member_done(RecordFault fault) { faults_[current_] = std::move(fault); }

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

std::string too_short(std::size_t length, const JsonRecordSpec& spec) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(spec.expected) +
         " with " + std::to_string(spec.members.size()) + " elements";
}

std::string too_long(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace json_record_detail

}  // namespace vantae
