#include "vantae/manifest.h"

#include <array>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantae {
namespace {

using Json = nlohmann::json;

// Deeper documents are refused rather than read: a manifest has four levels, and an unbounded
// depth lets a hostile server make every later walk of the value arbitrarily deep.
constexpr int kMaxDepth = 127;

// A reading fault: the text that becomes the cause of "parse manifest envelope" and friends.
using Fault = std::optional<std::string>;

std::string line_column(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start + 1);
}

// Calls `visit(i)` for each byte outside string literals until it returns true; gives that index.
// Used only on a prefix the parser already accepted, so a plain scan is exact there.
template <class Visit>
std::optional<std::size_t> scan_outside_strings(std::string_view text, Visit visit) {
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
    } else if (visit(i)) {
      return i;
    }
  }
  return std::nullopt;
}

std::size_t too_deep_index(std::string_view text) {
  int depth = 0;
  auto found = scan_outside_strings(text, [&](std::size_t i) {
    const char c = text[i];
    if (c == '[' || c == '{') return ++depth > kMaxDepth;
    if (c == ']' || c == '}') --depth;
    return false;
  });
  return found.value_or(text.size());
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The parser reports a number too large for a double without a position; find its literal.
std::size_t number_index(std::string_view text, std::string_view literal) {
  auto found = scan_outside_strings(text, [&](std::size_t i) {
    if (!is_number_char(text[i]) || (i > 0 && is_number_char(text[i - 1]))) return false;
    std::size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    return text.substr(i, end - i) == literal;
  });
  return found.value_or(text.size());
}

// Builds the value as nlohmann's plain DOM parser does (a repeated key keeps its last value) and
// stops at the first container opened inside `kMaxDepth` others. nlohmann's parse callback could
// do the same, but its parser rescans the parent object each time an object ends, which makes a
// map of n entries cost n^2.
class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool start_object(std::size_t length) {
    return enter() && json_sax_dom_parser::start_object(length);
  }
  bool start_array(std::size_t length) {
    return enter() && json_sax_dom_parser::start_array(length);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (depth_ >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool too_deep_ = false;
};

// nlohmann's message reads "[json.exception.parse_error.101] parse error at line L, column C:
// detail"; keep the detail and write the position our way.
std::string syntax_fault(const Json::parse_error& e) {
  std::string_view what = e.what();
  constexpr std::string_view kLine = "parse error at line ";
  constexpr std::string_view kColumn = ", column ";
  const auto line_at = what.find(kLine);
  const auto column_at = what.find(kColumn, line_at == what.npos ? 0 : line_at);
  const auto detail_at = what.find(": ", column_at == what.npos ? 0 : column_at);
  if (line_at == what.npos || column_at == what.npos || detail_at == what.npos) {
    return std::string(what);
  }
  const auto line = what.substr(line_at + kLine.size(), column_at - line_at - kLine.size());
  const auto column =
      what.substr(column_at + kColumn.size(), detail_at - column_at - kColumn.size());
  return std::string(what.substr(detail_at + 2)) + " at line " + std::string(line) + " column " +
         std::string(column);
}

tl::expected<Json, std::string> parse_json(std::string_view body) {
  // nlohmann skips a byte-order mark silently; in a manifest it is content, and wrong.
  if (body.starts_with("\xEF\xBB\xBF")) {
    return tl::unexpected("unexpected byte-order mark" + line_column(body, 0));
  }
  try {
    Json value;
    DepthLimitedParser parser(value);
    // Syntax faults and number overflow are thrown; a refused depth only stops the parse.
    Json::sax_parse(body, &parser);
    if (parser.too_deep()) {
      return tl::unexpected("recursion limit exceeded" + line_column(body, too_deep_index(body)));
    }
    return value;
  } catch (const Json::parse_error& e) {
    return tl::unexpected(syntax_fault(e));
  } catch (const Json::out_of_range& e) {
    // 406: a number literal beyond the range of a double ("number overflow parsing '1e400'").
    std::string_view what = e.what();
    const auto open = what.find('\'');
    const auto close = what.rfind('\'');
    std::size_t index = body.size();
    if (open != what.npos && close > open) {
      index = number_index(body, what.substr(open + 1, close - open - 1));
    }
    return tl::unexpected("number out of range" + line_column(body, index));
  } catch (const Json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

std::string describe(const Json& value) {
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
      return "floating point `" + value.dump() + "`";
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

Fault invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Fault invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// Integers must be written without fraction or exponent; nlohmann keeps those as doubles, and
// integers beyond both 64-bit ranges too, so only its two integer kinds can pass.
Fault read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                    std::uint64_t& out) {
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

Fault read_u32(const Json& value, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (auto fault = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32", n)) {
    return fault;
  }
  out = static_cast<std::uint32_t>(n);
  return std::nullopt;
}

Fault read_u64(const Json& value, std::uint64_t& out) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

Fault read_string(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

Fault read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

// Reads one record: members in the object's (byte) order, each declared one converted by
// `read_member(index, value)`, then the first absent required member in declaration order.
template <std::size_t N, class ReadMember>
Fault read_record(const Json& value, std::string_view record,
                  const std::array<std::string_view, N>& declared, std::size_t optional_count,
                  ReadMember read_member) {
  if (!value.is_object()) return invalid_type(value, record);
  std::array<bool, N> seen{};
  for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (declared[i] != name) continue;
      seen[i] = true;
      if (auto fault = read_member(i, member)) return fault;
      break;
    }
  }
  // Optional members are the last `optional_count` of the declaration.
  for (std::size_t i = 0; i + optional_count < N; ++i) {
    if (!seen[i]) return "missing field `" + std::string(declared[i]) + "`";
  }
  return std::nullopt;
}

Fault read_file_entry(const Json& value, ManifestFile& out) {
  static constexpr std::array<std::string_view, 3> kMembers = {"size", "sha256", "executable"};
  return read_record(value, "struct ManifestFile", kMembers, 0,
                     [&](std::size_t i, const Json& member) -> Fault {
                       switch (i) {
                         case 0:
                           return read_u64(member, out.size);
                         case 1:
                           return read_string(member, out.sha256);
                         default:
                           return read_bool(member, out.executable);
                       }
                     });
}

Fault read_files(const Json& value, std::map<std::string, ManifestFile>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, ManifestFile> files;
  // The object's map is already in the same byte order as ours, so each entry goes at the end.
  for (const auto& [key, entry] : value.get_ref<const Json::object_t&>()) {
    ManifestFile file;
    if (auto fault = read_file_entry(entry, file)) return fault;
    files.emplace_hint(files.end(), key, std::move(file));
  }
  out = std::move(files);
  return std::nullopt;
}

Fault read_manifest(const Json& value, Manifest& out) {
  static constexpr std::array<std::string_view, 6> kMembers = {"schema",  "app_id",       "channel",
                                                               "version", "created_unix", "files"};
  return read_record(value, "struct Manifest", kMembers, 0,
                     [&](std::size_t i, const Json& member) -> Fault {
                       switch (i) {
                         case 0:
                           return read_u32(member, out.schema);
                         case 1:
                           return read_string(member, out.app_id);
                         case 2:
                           return read_string(member, out.channel);
                         case 3:
                           return read_string(member, out.version);
                         case 4:
                           return read_u64(member, out.created_unix);
                         default:
                           return read_files(member, out.files);
                       }
                     });
}

Fault read_signature(const Json& value, ManifestSignature& out) {
  static constexpr std::array<std::string_view, 3> kMembers = {"algorithm", "public_key",
                                                               "signature"};
  return read_record(value, "struct ManifestSignature", kMembers, 0,
                     [&](std::size_t i, const Json& member) -> Fault {
                       switch (i) {
                         case 0:
                           return read_string(member, out.algorithm);
                         case 1:
                           return read_string(member, out.public_key);
                         default:
                           return read_string(member, out.signature);
                       }
                     });
}

Fault read_envelope(const Json& value, ManifestEnvelope& out) {
  static constexpr std::array<std::string_view, 2> kMembers = {"manifest", "signature"};
  return read_record(value, "struct ManifestEnvelope", kMembers, 1,
                     [&](std::size_t i, const Json& member) -> Fault {
                       if (i == 0) return read_manifest(member, out.manifest);
                       if (member.is_null()) {
                         out.signature.reset();
                         return std::nullopt;
                       }
                       ManifestSignature signature;
                       if (auto fault = read_signature(member, signature)) return fault;
                       out.signature = std::move(signature);
                       return std::nullopt;
                     });
}

// Decodes one UTF-8 sequence at `i`, advancing it; gives nullopt for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = next_code_point(text, i);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

// Digests are required in lower case: the patcher computes lowercase digests and compares the
// texts byte for byte, so an upper-case entry would never match and would be fetched, and then
// refused by the download's hash check, on every run. Refusing it here names the real fault.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the name starting at `from`, up to the next separator or the end.
std::size_t name_length(std::string_view key, std::size_t from) {
  std::size_t end = from;
  while (end < key.size() && !is_separator(key[end])) ++end;
  return end - from;
}

bool is_absolute(std::string_view key) {
  if (key.size() >= 3 && is_ascii_letter(key[0]) && key[1] == ':' && is_separator(key[2])) {
    return true;  // C:\ or C:/
  }
  if (key.size() < 2 || !is_separator(key[0]) || !is_separator(key[1])) return false;
  if (key.starts_with("\\\\?\\")) return true;                                // \\?\...
  if (key.size() >= 4 && key[2] == '.' && is_separator(key[3])) return true;  // \\.\...
  const std::size_t server = name_length(key, 2);
  if (server == 0 || 2 + server >= key.size()) return false;
  return name_length(key, 2 + server + 1) > 0;  // \\server\share
}

}  // namespace

Result<ManifestEnvelope> parse_manifest(std::string_view body) {
  auto value = parse_json(body);
  if (!value) return fail(Error(value.error()).context("parse manifest json"));

  ManifestEnvelope envelope;
  if (value->is_object() && value->contains("manifest")) {
    if (auto fault = read_envelope(*value, envelope)) {
      return fail(Error(*fault).context("parse manifest envelope"));
    }
  } else if (auto fault = read_manifest(*value, envelope.manifest)) {
    return fail(Error(*fault).context("parse legacy manifest"));
  }

  if (auto valid = validate_manifest(envelope.manifest); !valid) {
    return tl::unexpected(std::move(valid.error()));
  }
  return envelope;
}

Result<void> validate_manifest(const Manifest& manifest) {
  if (manifest.schema != 1) {
    return fail("unsupported manifest schema " + std::to_string(manifest.schema) + "; expected 1");
  }
  if (is_blank(manifest.app_id)) return fail("manifest app_id is empty");
  if (is_blank(manifest.channel)) return fail("manifest channel is empty");
  for (const auto& [key, file] : manifest.files) {
    if (auto path = validate_relative_path(key); !path) return path;
    if (!is_lower_hex_digest(file.sha256)) {
      Error error("file " + key + " has invalid sha256 " + file.sha256);
      if (is_hex_digest(file.sha256)) {
        error = Error("hexadecimal digits of a sha256 must be lower case")
                    .context("file " + key + " has invalid sha256 " + file.sha256);
      }
      return fail(std::move(error));
    }
  }
  return {};
}

Result<void> validate_relative_path(std::string_view key) {
  if (key.empty()) return fail("empty relative path");
  if (is_absolute(key)) return fail("absolute paths are not allowed: " + std::string(key));

  const auto unsafe = [&] { return fail("unsafe path component in " + std::string(key)); };
  // A root without a prefix, or a drive letter with no root after it ("C:x", "C:").
  if (is_separator(key[0])) return unsafe();
  if (is_ascii_letter(key[0]) && key.size() >= 2 && key[1] == ':') return unsafe();
  // A NUL would cut the path short at the system call ("..\0x" opens ".."), so no piece that
  // passes this check could be trusted to name what it says.
  if (key.find('\0') != std::string_view::npos) return unsafe();

  bool first = true;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (piece == ".." || (first && piece == ".")) return unsafe();
    first = false;
    start += length + 1;
  }
  return {};
}

}  // namespace vantae
