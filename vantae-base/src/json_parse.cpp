#include "json_parse.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vantae::json_parse {
namespace {

using Json = nlohmann::json;

constexpr int kEof = -1;

// Texts up to this many bytes are copied out of the reader's string buffer rather than taken, so
// that a record holding many keeps no slack and the buffer stays for the next.
constexpr std::size_t kShortText = 4096;

// The JSON library's token kinds, which its messages name.
enum class Token {
  kUninitialized,
  kTrue,
  kFalse,
  kNull,
  kString,
  kUnsigned,
  kInteger,
  kFloat,
  kBeginArray,
  kBeginObject,
  kEndArray,
  kEndObject,
  kNameSeparator,
  kValueSeparator,
  kParseError,
  kEndOfInput,
  kLiteralOrValue,
};

const char* token_name(Token token) {
  switch (token) {
    case Token::kUninitialized:
      return "<uninitialized>";
    case Token::kTrue:
      return "true literal";
    case Token::kFalse:
      return "false literal";
    case Token::kNull:
      return "null literal";
    case Token::kString:
      return "string literal";
    case Token::kUnsigned:
    case Token::kInteger:
    case Token::kFloat:
      return "number literal";
    case Token::kBeginArray:
      return "'['";
    case Token::kBeginObject:
      return "'{'";
    case Token::kEndArray:
      return "']'";
    case Token::kEndObject:
      return "'}'";
    case Token::kNameSeparator:
      return "':'";
    case Token::kValueSeparator:
      return "','";
    case Token::kParseError:
      return "<parse error>";
    case Token::kEndOfInput:
      return "end of input";
    case Token::kLiteralOrValue:
      return "'[', '{', or a literal";
  }
  return "unknown token";
}

// The library's words for a control character inside a string.
constexpr std::array<const char*, 32> kControlCharacter = {
    "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
    "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
    "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
    "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
    "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
    "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
    "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
    "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
    "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
    "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
    "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
    "invalid string: control character U+000B (VT) must be escaped to \\u000B",
    "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
    "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
    "invalid string: control character U+000E (SO) must be escaped to \\u000E",
    "invalid string: control character U+000F (SI) must be escaped to \\u000F",
    "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
    "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
    "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
    "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
    "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
    "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
    "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
    "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
    "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
    "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
    "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
    "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
    "invalid string: control character U+001C (FS) must be escaped to \\u001C",
    "invalid string: control character U+001D (GS) must be escaped to \\u001D",
    "invalid string: control character U+001E (RS) must be escaped to \\u001E",
    "invalid string: control character U+001F (US) must be escaped to \\u001F",
};

bool is_white_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// A byte that a string holds as it is written: printable ASCII but the quote and the backslash.
bool is_plain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The raw text read since the start of the last string or number (since the start of the text
// before the first), which the library's fault texts quote as "last read". Whole up to
// `kLastReadKept` bytes; past that its first and last `kHalf` bytes and the count between.
class LastRead {
 public:
  void clear() {
    size_ = 0;
    ring_end_ = 0;
  }

  void push(char c) {
    if (size_ < kHalf) {
      head_[size_] = c;
    } else {
      ring_[ring_end_] = c;
      ring_end_ = ring_end_ + 1 == kRing ? 0 : ring_end_ + 1;
    }
    ++size_;
  }

  // Takes back the byte pushed last (the reader gives back only the byte it just read, so the
  // ring's spare byte always holds it).
  void pop() {
    --size_;
    if (size_ >= kHalf) ring_end_ = ring_end_ == 0 ? kRing - 1 : ring_end_ - 1;
  }

  void append(const char* bytes, std::size_t count) {
    if (size_ < kHalf) {
      const std::size_t now = std::min(count, kHalf - size_);
      std::memcpy(head_.data() + size_, bytes, now);
      size_ += now;
      bytes += now;
      count -= now;
    }
    if (count == 0) return;
    size_ += count;
    if (count >= kRing) {
      std::memcpy(ring_.data(), bytes + (count - kRing), kRing);
      ring_end_ = 0;
      return;
    }
    const std::size_t first = std::min(count, kRing - ring_end_);
    std::memcpy(ring_.data() + ring_end_, bytes, first);
    std::memcpy(ring_.data(), bytes + first, count - first);
    ring_end_ = (ring_end_ + count) % kRing;
  }

  // As the library writes it: control characters as "<U+XXXX>".
  [[nodiscard]] std::string text() const {
    std::string raw;
    const std::size_t beyond = size_ > kHalf ? size_ - kHalf : 0;
    if (beyond <= kHalf) {
      raw.assign(head_.data(), size_ - beyond);
      append_ring(raw, beyond);
      return escaped(raw);
    }
    // Cut where no character is split, so that the text stays UTF-8 where the input was.
    std::size_t head = kHalf;
    for (std::size_t back = 1; back <= 3; ++back) {
      const auto lead = static_cast<unsigned char>(head_[kHalf - back]);
      if (is_continuation(static_cast<char>(lead))) continue;
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > back) head = kHalf - back;
      break;
    }
    std::string tail;
    append_ring(tail, kHalf);
    std::size_t skip = 0;
    while (skip < 3 && is_continuation(tail[skip])) ++skip;
    raw.assign(head_.data(), head);
    raw += "<... " + std::to_string(size_ - head - (kHalf - skip)) + " bytes ...>";
    raw.append(tail, skip);
    return escaped(raw, head, raw.size() - (kHalf - skip));
  }

 private:
  static constexpr std::size_t kHalf = kLastReadKept / 2;
  static constexpr std::size_t kRing = kHalf + 1;

  // The last `count` (at most kRing) bytes of the ring.
  void append_ring(std::string& out, std::size_t count) const {
    const std::size_t start = (ring_end_ + kRing - count) % kRing;
    const std::size_t first = std::min(count, kRing - start);
    out.append(ring_.data() + start, first);
    out.append(ring_.data(), count - first);
  }

  // `raw` with control characters written out, except between `keep_from` and `keep_to`.
  static std::string escaped(const std::string& raw, std::size_t keep_from = 0,
                             std::size_t keep_to = 0) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto c = static_cast<unsigned char>(raw[i]);
      if (c <= 0x1F && (i < keep_from || i >= keep_to)) {
        std::array<char, 9> code{};
        std::snprintf(code.data(), code.size(), "<U+%.4X>", c);
        out += code.data();
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }

  std::array<char, kHalf> head_{};
  std::array<char, kRing> ring_{};
  std::size_t size_ = 0;
  std::size_t ring_end_ = 0;
};

// The characters of a number literal, kept for the conversion the library makes. A literal of
// up to `kVerbatim` bytes is kept as written and converted exactly as the library converts it;
// a longer one, which no 64-bit integer is, becomes an equal literal of at most about
// `kSignificant` digits for strtod: its first significant digits, a 1 for any non-zero digit
// left out after them, and the exponent that puts them in place. Every double and every point
// halfway between two has at most 767 significant digits, so the shorter literal rounds as the
// long one would.
class NumberText {
 public:
  enum class Part { kInteger, kFraction, kExponent };

  void clear() {
    verbatim_.clear();
    long_ = false;
  }

  void add(char c, Part part) {
    if (!long_) {
      if (verbatim_.size() < kVerbatim) {
        verbatim_.push_back(c);
        return;
      }
      start_long();
    }
    add_long(c, part);
  }

  void add_digits(const char* digits, std::size_t count, Part part) {
    if (!long_ && verbatim_.size() + count <= kVerbatim) {
      verbatim_.append(digits, count);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) add(digits[i], part);
  }

  // The library's conversion: an unsigned or signed 64-bit integer where the literal has no
  // fraction or exponent and fits, else a double.
  Token convert(Token kind, char decimal_point, std::uint64_t& as_unsigned,
                std::int64_t& as_integer, double& as_float) {
    if (long_) {
      as_float = std::strtod(short_literal().c_str(), nullptr);
      return Token::kFloat;
    }
    // The locale's decimal point, which strtod reads.
    if (const auto point = verbatim_.find('.'); point != std::string::npos) {
      verbatim_[point] = decimal_point;
    }
    char* end = nullptr;
    errno = 0;
    if (kind == Token::kUnsigned) {
      const auto x = std::strtoull(verbatim_.c_str(), &end, 10);
      if (errno == 0) {
        as_unsigned = x;
        return Token::kUnsigned;
      }
    } else if (kind == Token::kInteger) {
      const auto x = std::strtoll(verbatim_.c_str(), &end, 10);
      if (errno == 0) {
        as_integer = x;
        return Token::kInteger;
      }
    }
    as_float = std::strtod(verbatim_.c_str(), &end);
    return Token::kFloat;
  }

 private:
  static constexpr std::size_t kVerbatim = 1024;
  static constexpr std::size_t kSignificant = 800;
  // Beyond this the exponent's size no longer changes the value (zero or infinity).
  static constexpr std::int64_t kExponentBound = 1'000'000'000;

  void start_long() {
    long_ = true;
    negative_ = false;
    digits_.clear();
    sticky_ = false;
    scale_ = 0;
    exponent_ = 0;
    exponent_negative_ = false;
    Part part = Part::kInteger;
    for (const char c : verbatim_) {
      if (c == '.') {
        part = Part::kFraction;
      } else if (c == 'e' || c == 'E') {
        part = Part::kExponent;
      }
      add_long(c, part);
    }
  }

  void add_long(char c, Part part) {
    if (!is_digit(c)) {
      if (c == '-' && part == Part::kInteger) negative_ = true;
      if (c == '-' && part == Part::kExponent) exponent_negative_ = true;
      return;
    }
    if (part == Part::kExponent) {
      exponent_ = std::min(exponent_ * 10 + (c - '0'), kExponentBound);
      return;
    }
    if (digits_.empty() && c == '0') {
      if (part == Part::kFraction) --scale_;  // a leading zero of the fraction
      return;
    }
    if (digits_.size() < kSignificant) {
      digits_.push_back(c);
      if (part == Part::kFraction) --scale_;
      return;
    }
    if (c != '0') sticky_ = true;
    if (part == Part::kInteger) ++scale_;
  }

  [[nodiscard]] std::string short_literal() const {
    std::string literal = negative_ ? "-" : "";
    if (digits_.empty()) return literal + "0";
    literal += digits_;
    std::int64_t exponent = (exponent_negative_ ? -exponent_ : exponent_) + scale_;
    if (sticky_) {
      literal += '1';
      --exponent;
    }
    exponent = std::clamp(exponent, -kExponentBound, kExponentBound);
    return literal + "e" + std::to_string(exponent);
  }

  std::string verbatim_;
  bool long_ = false;
  bool negative_ = false;
  std::string digits_;
  bool sticky_ = false;
  std::int64_t scale_ = 0;
  std::int64_t exponent_ = 0;
  bool exponent_negative_ = false;
};

// Where a string about to be read stands: what its bound is taken from.
enum class Role {
  kValue,
  kKey,
  kNone,  // a place where a string is a fault: nothing of it is kept
};

// The tokenizer and parser. The tokenizer follows the JSON library's byte by byte where its
// messages can tell (the bytes it reads, its line and column counts, the bytes it gives back and
// the raw text it quotes), and takes runs of plain bytes in one step where they cannot.
class Reader {
 public:
  Reader(const JsonPieces& next, JsonEvents& events, const JsonReadOptions& options)
      : next_(next), events_(events), options_(options) {
    const std::lconv* locale = std::localeconv();
    if (locale != nullptr && locale->decimal_point != nullptr && *locale->decimal_point != '\0') {
      decimal_point_ = *locale->decimal_point;
    }
    if (options_.record != nullptr) {
      seen_.assign(options_.record->members.size(), false);
      for (const JsonMember& member : options_.record->members) {
        longest_member_ = std::max(longest_member_, member.key.size());
      }
    }
  }

  tl::expected<void, JsonFault> read() {
    get_token(Role::kValue);
    if (byte_order_mark_) {
      JsonFault fault;
      fault.kind = JsonFaultKind::kByteOrderMark;
      fault.line = 1;
      fault.column = 1;
      return tl::unexpected(std::move(fault));
    }
    if (!parse_value()) return tl::unexpected(std::move(fault_));
    if (get_token(Role::kNone) != Token::kEndOfInput) {
      syntax_fault(JsonFaultKind::kTrailingCharacters, Token::kEndOfInput, "value");
      return tl::unexpected(std::move(fault_));
    }
    // The library takes a NUL byte for the end of the text; no NUL can be part of a value, so
    // one here is where the text went on.
    if (current_ == '\0') {
      JsonFault fault;
      fault.kind = JsonFaultKind::kTrailingCharacters;
      fault.detail = "unexpected NUL byte after the value";
      fault.position = total_ - 1;
      fault.line = lines_ + 1;
      fault.column = line_chars_;
      return tl::unexpected(std::move(fault));
    }
    return {};
  }

 private:
  // ---- input, counted as the library counts it

  int get() {
    ++total_;
    ++line_chars_;
    if (ungot_) {
      ungot_ = false;
    } else if (pos_ != end_) {
      current_ = static_cast<unsigned char>(*pos_++);
    } else {
      current_ = next_piece();
    }
    if (current_ != kEof) last_read_.push(static_cast<char>(current_));
    if (current_ == '\n') {
      ++lines_;
      line_chars_ = 0;
    }
    return current_;
  }

  // Gives the byte just read back, to be read again; the library's line count goes back with a
  // line feed, its column count (then 0) does not.
  void unget() {
    ungot_ = true;
    --total_;
    if (line_chars_ == 0) {
      if (lines_ > 0) --lines_;
    } else {
      --line_chars_;
    }
    if (current_ != kEof) last_read_.pop();
  }

  // `count` bytes at `pos_` of the current piece, none a line feed, read as `get` reads them.
  void take_plain(std::size_t count) {
    total_ += count;
    line_chars_ += count;
    last_read_.append(pos_, count);
    pos_ += count;
  }

  int next_piece() {
    while (!ended_) {
      const std::string_view piece = next_();
      if (piece.empty()) {
        ended_ = true;
        break;
      }
      pos_ = piece.data();
      end_ = pos_ + piece.size();
      return static_cast<unsigned char>(*pos_++);
    }
    pos_ = end_ = nullptr;
    return kEof;
  }

  // The start of a string or number: what "last read" quotes starts again with its first byte.
  void reset() {
    last_read_.clear();
    last_read_.push(static_cast<char>(current_));
  }

  // ---- tokens

  Token get_token(Role role) { return last_token_ = scan(role); }

  Token scan(Role role) {
    if (total_ == 0 && !skip_byte_order_mark()) {
      error_message_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
      return Token::kParseError;
    }
    if (byte_order_mark_) return Token::kEndOfInput;
    skip_white_space();
    switch (current_) {
      case '[':
        return Token::kBeginArray;
      case ']':
        return Token::kEndArray;
      case '{':
        return Token::kBeginObject;
      case '}':
        return Token::kEndObject;
      case ':':
        return Token::kNameSeparator;
      case ',':
        return Token::kValueSeparator;
      case 't':
        return scan_literal("true", Token::kTrue);
      case 'f':
        return scan_literal("false", Token::kFalse);
      case 'n':
        return scan_literal("null", Token::kNull);
      case '"':
        return scan_string(role);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return scan_number();
      case '\0':
      case kEof:
        return Token::kEndOfInput;
      default:
        error_message_ = "invalid literal";
        return Token::kParseError;
    }
  }

  // False for the start of a byte-order mark that does not go on as one. A whole mark is our
  // own fault (the library would skip it): it ends the reading.
  bool skip_byte_order_mark() {
    if (get() == 0xEF) {
      if (get() == 0xBB && get() == 0xBF) {
        byte_order_mark_ = true;
        return true;
      }
      return false;
    }
    unget();
    return true;
  }

  void skip_white_space() {
    get();
    while (is_white_space(current_)) {
      // The rest of the run in this piece in one step, with its line feeds counted.
      const char* run = pos_;
      while (run != end_ && is_white_space(*run)) ++run;
      const auto count = static_cast<std::size_t>(run - pos_);
      if (count > 0) {
        const std::string_view text(pos_, count);
        if (const auto last = text.rfind('\n'); last != text.npos) {
          lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
          line_chars_ = count - last - 1;
        } else {
          line_chars_ += count;
        }
        total_ += count;
        last_read_.append(pos_, count);
        pos_ = run;
      }
      get();
    }
  }

  Token scan_literal(std::string_view literal, Token kind) {
    for (std::size_t i = 1; i < literal.size(); ++i) {
      if (get() != literal[i]) {
        error_message_ = "invalid literal";
        return Token::kParseError;
      }
    }
    return kind;
  }

  // ---- strings

  void add(int c) {
    if (length_ < bound_) text_.push_back(static_cast<char>(c));
    ++length_;
  }

  std::size_t bound_for(Role role) {
    switch (role) {
      case Role::kValue:
        consumer_bound_ = events_.string_bound();
        return consumer_bound_;
      case Role::kKey: {
        consumer_bound_ = events_.key_bound();
        // A key of the top-level record is held far enough to tell a declared member.
        if (options_.record != nullptr && depth_ == 1) {
          return std::max(consumer_bound_, longest_member_);
        }
        return consumer_bound_;
      }
      case Role::kNone:
        break;
    }
    consumer_bound_ = 0;
    return 0;
  }

  // The four hex digits after "\u", or -1.
  int get_codepoint() {
    int codepoint = 0;
    for (const unsigned factor : {12u, 8u, 4u, 0u}) {
      get();
      if (current_ >= '0' && current_ <= '9') {
        codepoint += static_cast<int>((static_cast<unsigned>(current_) - 0x30u) << factor);
      } else if (current_ >= 'A' && current_ <= 'F') {
        codepoint += static_cast<int>((static_cast<unsigned>(current_) - 0x37u) << factor);
      } else if (current_ >= 'a' && current_ <= 'f') {
        codepoint += static_cast<int>((static_cast<unsigned>(current_) - 0x57u) << factor);
      } else {
        return -1;
      }
    }
    return codepoint;
  }

  // The continuation bytes of a UTF-8 sequence whose first byte is `current_`, each within its
  // range of `ranges` (pairs of bounds).
  bool next_bytes_in_range(std::initializer_list<int> ranges) {
    add(current_);
    for (const int* range = ranges.begin(); range != ranges.end(); range += 2) {
      get();
      if (range[0] <= current_ && current_ <= range[1]) {
        add(current_);
      } else {
        error_message_ = "invalid string: ill-formed UTF-8 byte";
        return false;
      }
    }
    return true;
  }

  void add_codepoint(int codepoint) {
    const auto c = static_cast<unsigned>(codepoint);
    if (c < 0x80) {
      add(static_cast<int>(c));
    } else if (c <= 0x7FF) {
      add(static_cast<int>(0xC0u | (c >> 6u)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    } else if (c <= 0xFFFF) {
      add(static_cast<int>(0xE0u | (c >> 12u)));
      add(static_cast<int>(0x80u | ((c >> 6u) & 0x3Fu)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    } else {
      add(static_cast<int>(0xF0u | (c >> 18u)));
      add(static_cast<int>(0x80u | ((c >> 12u) & 0x3Fu)));
      add(static_cast<int>(0x80u | ((c >> 6u) & 0x3Fu)));
      add(static_cast<int>(0x80u | (c & 0x3Fu)));
    }
  }

  // An escape after its backslash; false with `error_message_` set when it is none.
  bool scan_escape() {
    switch (get()) {
      case '"':
        add('"');
        return true;
      case '\\':
        add('\\');
        return true;
      case '/':
        add('/');
        return true;
      case 'b':
        add('\b');
        return true;
      case 'f':
        add('\f');
        return true;
      case 'n':
        add('\n');
        return true;
      case 'r':
        add('\r');
        return true;
      case 't':
        add('\t');
        return true;
      case 'u':
        break;
      default:
        error_message_ = "invalid string: forbidden character after backslash";
        return false;
    }
    const int first = get_codepoint();
    int codepoint = first;
    if (first == -1) {
      error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
      return false;
    }
    if (0xD800 <= first && first <= 0xDBFF) {
      if (get() == '\\' && get() == 'u') {
        const int second = get_codepoint();
        if (second == -1) {
          error_message_ = "invalid string: '\\u' must be followed by 4 hex digits";
          return false;
        }
        if (0xDC00 <= second && second <= 0xDFFF) {
          codepoint = static_cast<int>((static_cast<unsigned>(first) << 10u) +
                                       static_cast<unsigned>(second) - 0x35FDC00u);
        } else {
          error_message_ =
              "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
          return false;
        }
      } else {
        error_message_ =
            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
        return false;
      }
    } else if (0xDC00 <= first && first <= 0xDFFF) {
      error_message_ = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
      return false;
    }
    add_codepoint(codepoint);
    return true;
  }

  Token scan_string(Role role) {
    reset();
    text_.clear();
    length_ = 0;
    bound_ = bound_for(role);
    while (true) {
      // The run of plain bytes in this piece in one step.
      const char* run = pos_;
      while (run != end_ && is_plain(*run)) ++run;
      if (const auto count = static_cast<std::size_t>(run - pos_); count > 0) {
        if (length_ < bound_) text_.append(pos_, std::min(count, bound_ - length_));
        length_ += count;
        take_plain(count);
      }
      const int c = get();
      switch (c) {
        case kEof:
          error_message_ = "invalid string: missing closing quote";
          return Token::kParseError;
        case '"':
          return Token::kString;
        case '\\':
          if (!scan_escape()) return Token::kParseError;
          continue;
        default:
          break;
      }
      if (c <= 0x1F) {
        error_message_ = kControlCharacter[static_cast<std::size_t>(c)];
        return Token::kParseError;
      }
      bool well_formed = true;
      if (c < 0x80) {
        add(c);
      } else if (c >= 0xC2 && c <= 0xDF) {
        well_formed = next_bytes_in_range({0x80, 0xBF});
      } else if (c == 0xE0) {
        well_formed = next_bytes_in_range({0xA0, 0xBF, 0x80, 0xBF});
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        well_formed = next_bytes_in_range({0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xED) {
        well_formed = next_bytes_in_range({0x80, 0x9F, 0x80, 0xBF});
      } else if (c == 0xF0) {
        well_formed = next_bytes_in_range({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c >= 0xF1 && c <= 0xF3) {
        well_formed = next_bytes_in_range({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xF4) {
        well_formed = next_bytes_in_range({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
      } else {
        error_message_ = "invalid string: ill-formed UTF-8 byte";
        return Token::kParseError;
      }
      if (!well_formed) return Token::kParseError;
    }
  }

  // ---- numbers

  // The rest of a run of digits in this piece, `current_` being the digit before it, in one
  // step; then reads the byte after the run.
  void take_digits(NumberText::Part part) {
    const char* run = pos_;
    if (!ungot_) {
      while (run != end_ && is_digit(*run)) ++run;
    }
    if (const auto count = static_cast<std::size_t>(run - pos_); count > 0) {
      number_.add_digits(pos_, count, part);
      take_plain(count);
    }
    get();
  }

  Token scan_number() {
    using Part = NumberText::Part;
    reset();
    number_.clear();
    number_start_ = total_ - 1;
    number_line_ = lines_ + 1;
    number_column_ = line_chars_;
    Token kind = Token::kUnsigned;
    number_.add(static_cast<char>(current_), Part::kInteger);
    if (current_ == '-') {
      kind = Token::kInteger;
      get();
      if (!is_digit(current_)) {
        error_message_ = "invalid number; expected digit after '-'";
        return Token::kParseError;
      }
      number_.add(static_cast<char>(current_), Part::kInteger);
    }
    if (current_ == '0') {
      get();
    } else {
      take_digits(Part::kInteger);
      while (is_digit(current_)) {  // a run that went on into the next piece
        number_.add(static_cast<char>(current_), Part::kInteger);
        take_digits(Part::kInteger);
      }
    }
    if (current_ == '.') {
      kind = Token::kFloat;
      number_.add('.', Part::kFraction);
      get();
      if (!is_digit(current_)) {
        error_message_ = "invalid number; expected digit after '.'";
        return Token::kParseError;
      }
      while (is_digit(current_)) {
        number_.add(static_cast<char>(current_), Part::kFraction);
        take_digits(Part::kFraction);
      }
    }
    if (current_ == 'e' || current_ == 'E') {
      kind = Token::kFloat;
      number_.add(static_cast<char>(current_), Part::kExponent);
      get();
      if (current_ == '+' || current_ == '-') {
        number_.add(static_cast<char>(current_), Part::kExponent);
        get();
        if (!is_digit(current_)) {
          error_message_ = "invalid number; expected digit after exponent sign";
          return Token::kParseError;
        }
      } else if (!is_digit(current_)) {
        error_message_ = "invalid number; expected '+', '-', or digit after exponent";
        return Token::kParseError;
      }
      while (is_digit(current_)) {
        number_.add(static_cast<char>(current_), Part::kExponent);
        take_digits(Part::kExponent);
      }
    }
    // The byte after the literal was read only to end it.
    unget();
    return number_.convert(kind, decimal_point_, unsigned_, integer_, float_);
  }

  // ---- grammar

  // The library's account of a syntax fault at the token just read.
  bool syntax_fault(JsonFaultKind kind, Token expected, std::string_view context) {
    std::string message = "syntax error ";
    if (!context.empty()) {
      message += "while parsing ";
      message += context;
      message += ' ';
    }
    message += "- ";
    if (last_token_ == Token::kParseError) {
      message += error_message_;
      message += "; last read: '";
      message += last_read_.text();
      message += '\'';
    } else {
      message += "unexpected ";
      message += token_name(last_token_);
    }
    if (expected != Token::kUninitialized) {
      message += "; expected ";
      message += token_name(expected);
    }
    fault_ = JsonFault{};
    fault_.kind = kind;
    fault_.position = total_ == 0 ? 0 : total_ - 1;
    fault_.line = lines_ + 1;
    fault_.column = line_chars_;
    fault_.detail = std::move(message);
    return false;
  }

  bool syntax_fault(Token expected, std::string_view context) {
    return syntax_fault(JsonFaultKind::kSyntax, expected, context);
  }

  // A container opens at the bracket just read.
  bool open() {
    if (depth_ >= options_.max_depth) {
      fault_ = JsonFault{};
      fault_.kind = JsonFaultKind::kTooDeep;
      fault_.position = total_ - 1;
      fault_.line = lines_ + 1;
      fault_.column = line_chars_;
      return false;
    }
    ++depth_;
    return true;
  }

  void close() { --depth_; }

  void put(Json&& value) { events_.scalar(std::move(value)); }

  void put_string() {
    if (length_ > consumer_bound_) {
      events_.long_string(text_, length_);
    } else if (text_.size() <= kShortText) {
      put(Json(std::as_const(text_)));
    } else {
      put(Json(std::move(text_)));
    }
  }

  // The key just read; false for a declared member of the top-level record seen before.
  bool put_key() {
    if (options_.record != nullptr && depth_ == 1 && length_ <= longest_member_) {
      const auto& members = options_.record->members;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key != text_) continue;
        if (seen_[i]) {
          fault_ = JsonFault{};
          fault_.kind = JsonFaultKind::kDuplicateKey;
          fault_.key = text_;
          return false;
        }
        seen_[i] = true;
        break;
      }
    }
    if (length_ > consumer_bound_) {
      events_.long_key(length_);
    } else {
      events_.key(text_);
    }
    return true;
  }

  // One value and everything in it, the library's parser step by step (its messages name the
  // place they were found in); the value's first token is read.
  bool parse_value() {
    // True for an array, false for an object, for each open container.
    std::vector<bool>& states = states_;
    bool skip_to_state = false;
    while (true) {
      if (!skip_to_state) {
        switch (last_token_) {
          case Token::kBeginObject:
            if (!open()) return false;
            events_.start_object();
            if (get_token(Role::kKey) == Token::kEndObject) {
              events_.end_object();
              close();
              break;
            }
            if (!member_key()) return false;
            states.push_back(false);
            continue;
          case Token::kBeginArray:
            if (!open()) return false;
            events_.start_array();
            if (get_token(Role::kValue) == Token::kEndArray) {
              events_.end_array();
              close();
              break;
            }
            states.push_back(true);
            continue;
          case Token::kFloat:
            if (!std::isfinite(float_)) {
              fault_ = JsonFault{};
              fault_.kind = JsonFaultKind::kNumberOutOfRange;
              fault_.position = number_start_;
              fault_.line = number_line_;
              fault_.column = number_column_;
              fault_.detail = "number overflow parsing '" + last_read_.text() + "'";
              return false;
            }
            put(Json(float_));
            break;
          case Token::kFalse:
            put(Json(false));
            break;
          case Token::kNull:
            put(Json(nullptr));
            break;
          case Token::kTrue:
            put(Json(true));
            break;
          case Token::kInteger:
            put(Json(integer_));
            break;
          case Token::kString:
            put_string();
            break;
          case Token::kUnsigned:
            put(Json(unsigned_));
            break;
          case Token::kParseError:
            return syntax_fault(Token::kUninitialized, "value");
          default:
            return syntax_fault(Token::kLiteralOrValue, "value");
        }
      } else {
        skip_to_state = false;
      }

      if (states.empty()) return true;

      const bool array = states.back();
      if (get_token(Role::kNone) == Token::kValueSeparator) {
        if (array) {
          get_token(Role::kValue);
        } else if (get_token(Role::kKey); !member_key()) {
          return false;
        }
        continue;
      }
      if (last_token_ != (array ? Token::kEndArray : Token::kEndObject)) {
        return array ? syntax_fault(Token::kEndArray, "array")
                     : syntax_fault(Token::kEndObject, "object");
      }
      if (array) {
        events_.end_array();
      } else {
        events_.end_object();
      }
      close();
      states.pop_back();
      skip_to_state = true;
    }
  }

  // A member's key, the token just read, and its separator; then reads the value's first token.
  bool member_key() {
    if (last_token_ != Token::kString) return syntax_fault(Token::kString, "object key");
    if (!put_key()) return false;
    if (get_token(Role::kNone) != Token::kNameSeparator) {
      return syntax_fault(Token::kNameSeparator, "object separator");
    }
    get_token(Role::kValue);
    return true;
  }

  const JsonPieces& next_;
  JsonEvents& events_;
  const JsonReadOptions& options_;

  // The current piece, and whether the text has ended.
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;

  // The library's counts: bytes read (given-back ones not), line feeds before the current line,
  // bytes read of the current line.
  std::size_t total_ = 0;
  std::size_t lines_ = 0;
  std::size_t line_chars_ = 0;
  int current_ = kEof;
  bool ungot_ = false;
  LastRead last_read_;
  bool byte_order_mark_ = false;

  Token last_token_ = Token::kUninitialized;
  const char* error_message_ = "";

  // The string last read: its first `bound_` bytes, its length, and the bound its reader gave.
  std::string text_;
  std::size_t length_ = 0;
  std::size_t bound_ = 0;
  std::size_t consumer_bound_ = 0;

  // The number last read, and where it started.
  NumberText number_;
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double float_ = 0;
  std::size_t number_start_ = 0;
  std::size_t number_line_ = 0;
  std::size_t number_column_ = 0;
  char decimal_point_ = '.';

  std::vector<bool> states_;
  std::size_t depth_ = 0;
  std::vector<bool> seen_;
  std::size_t longest_member_ = 0;
  JsonFault fault_;
};

}  // namespace

tl::expected<void, JsonFault> parse(const JsonPieces& next, JsonEvents& events,
                                    const JsonReadOptions& options) {
  Reader reader(next, events, options);
  return reader.read();
}

}  // namespace vantae::json_parse
