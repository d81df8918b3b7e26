#include "json_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

namespace launcher {
namespace {

using nlohmann::json;

constexpr int kMaxDepth = 128;

// Thrown from the parser callback to stop parsing; never leaves this file.
struct StopParse {
  std::string message;
};

std::string_view expected_text(FieldKind kind) {
  return kind == FieldKind::kString ? "a string" : "a boolean";
}

bool has_kind(const json& value, FieldKind kind) {
  return kind == FieldKind::kString ? value.is_string() : value.is_boolean();
}

// How a value is named in a type error ("integer `5`", "string \"x\"", "map", ...).
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::string digits = value.dump();
      if (digits.find_first_of(".eE") == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case json::value_t::string:
      return "string " + json_quote(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

}  // namespace

vantae::Result<std::vector<const json*>> read_record(const json& value,
                                                     std::span<const FieldSpec> fields,
                                                     std::string_view record_name) {
  std::vector<const json*> found(fields.size(), nullptr);
  if (value.is_object()) {
    // Members are visited in the object's own (ascending key) order, so the first type error
    // is the one of the smallest key.
    for (const auto& item : value.items()) {
      const std::string& key = item.key();
      const json& member = item.value();
      auto field = std::find_if(fields.begin(), fields.end(),
                                [&](const FieldSpec& f) { return f.key == key; });
      if (field == fields.end()) continue;
      if (!has_kind(member, field->kind)) {
        return vantae::fail(invalid_type(member, expected_text(field->kind)));
      }
      found[static_cast<std::size_t>(field - fields.begin())] = &member;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (found[i] == nullptr) {
        return vantae::fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return found;
  }
  if (value.is_array()) {
    const std::string count_text = "struct " + std::string(record_name) + " with " +
                                   std::to_string(fields.size()) + " elements";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        return vantae::fail("invalid length " + std::to_string(value.size()) + ", expected " +
                            count_text);
      }
      if (!has_kind(value[i], fields[i].kind)) {
        return vantae::fail(invalid_type(value[i], expected_text(fields[i].kind)));
      }
      found[i] = &value[i];
    }
    if (value.size() > fields.size()) {
      return vantae::fail("invalid length " + std::to_string(value.size()) +
                          ", expected fewer elements in array");
    }
    return found;
  }
  return vantae::fail(invalid_type(value, "struct " + std::string(record_name)));
}

vantae::Result<json> parse_record_text(std::string_view text, std::span<const FieldSpec> fields) {
  // The parser skips a byte-order mark on its own; the record format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return vantae::fail("expected value at line 1 column 1");

  std::set<std::string, std::less<>> seen;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > kMaxDepth) throw StopParse{"recursion limit exceeded"};
    // Keys at depth 1 are exactly the members of a top-level object: the record's own.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      const bool declared = std::any_of(fields.begin(), fields.end(),
                                        [&](const FieldSpec& f) { return f.key == key; });
      if (declared && !seen.insert(key).second) {
        throw StopParse{"duplicate field `" + key + "`"};
      }
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const StopParse& stop) {
    return vantae::fail(stop.message);
  } catch (const json::parse_error& error) {
    std::string_view what = error.what();
    if (what.find("expected end of input") != std::string_view::npos) {
      return vantae::fail("trailing characters");
    }
    if (auto start = what.find("] "); start != std::string_view::npos)
      what.remove_prefix(start + 2);
    return vantae::fail(std::string(what));
  } catch (const json::exception& error) {
    return vantae::fail(error.what());
  }
}

std::string json_quote(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_blank_unicode(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const unsigned char lead = bytes[i];
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) return false;
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    i += length;
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                       c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space) return false;
  }
  return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;  // also a folder: EISDIR
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace launcher
