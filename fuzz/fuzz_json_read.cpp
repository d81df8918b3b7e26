// Reads arbitrary bytes with the strict JSON reader and with the JSON library's own parser, and
// aborts where they disagree: the same value, or the same fault in the library's words at the
// library's line and column, where the reader's own rules (no byte-order mark, nesting, nothing
// after a NUL) do not decide first. The reader's piece-by-piece form, in pieces of a size the
// input picks, must give what the whole text gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantae/json_read.h"

namespace {

using nlohmann::json;

[[noreturn]] void disagree(const char* what, const std::string& ours, const std::string& theirs) {
  std::fprintf(stderr, "%s\n  reader:  %s\n  library: %s\n", what, ours.c_str(), theirs.c_str());
  std::abort();
}

void expect(bool ok, const char* what) {
  if (!ok) disagree(what, "", "");
}

std::size_t depth_of(const json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

// The first bracket outside strings that opens inside `max_depth` others, in a prefix that the
// library accepted.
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
  return std::string_view::npos;
}

// 1-based line and column of the byte at `index`.
void expect_placed(std::string_view text, const vantae::JsonFault& fault) {
  const std::string_view before = text.substr(0, fault.position);
  const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const auto last = before.rfind('\n');
  const std::size_t column = fault.position - (last == before.npos ? 0 : last + 1) + 1;
  expect(fault.line == line && fault.column == column, "a fault of our own is misplaced");
}

// `ours` is `theirs`, or `theirs` with the middle of a long "last read" text left out and
// marked: "<... {n} bytes ...>" where n raw bytes of it (more when written out) are missing.
bool same_detail(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  for (auto cut = ours.find("<... "); cut != std::string::npos; cut = ours.find("<... ", cut + 1)) {
    std::size_t end = cut + 5;
    std::size_t left_out = 0;
    while (end < ours.size() && ours[end] >= '0' && ours[end] <= '9') {
      left_out = left_out * 10 + static_cast<std::size_t>(ours[end] - '0');
      ++end;
    }
    if (end == cut + 5 || ours.compare(end, 11, " bytes ...>") != 0) continue;
    const std::string_view tail = std::string_view(ours).substr(end + 11);
    if (theirs.size() >= cut + left_out + tail.size() &&
        std::string_view(theirs).starts_with(std::string_view(ours).substr(0, cut)) &&
        std::string_view(theirs).ends_with(tail)) {
      return true;
    }
  }
  return false;
}

// Nothing kept: only the faults count.
class Anything final : public vantae::JsonSink {
 public:
  Anything() : JsonSink("anything") {}
  vantae::RecordFault scalar(json&& /*value*/) override { return std::nullopt; }
  vantae::RecordFault array() override { return std::nullopt; }
};

bool same_fault(const vantae::JsonFault& a, const vantae::JsonFault& b) {
  return a.kind == b.kind && a.position == b.position && a.line == b.line && a.column == b.column &&
         a.detail == b.detail && a.key == b.key;
}

void compare_with_library(const std::string& text) {
  const auto ours = vantae::read_json(text);
  if (text.starts_with("\xEF\xBB\xBF")) {
    expect(!ours && ours.error().kind == vantae::JsonFaultKind::kByteOrderMark,
           "a byte-order mark is not refused");
    return;
  }
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    std::string what = e.what();
    what.erase(0, what.find("] ") + 2);
    if (ours && e.id != 406) disagree("the reader read a text the library refused", "", what);
    if (e.id == 101) {
      const auto& pe = static_cast<const json::parse_error&>(e);
      const std::size_t deep = first_too_deep_bracket(
          std::string_view(text).substr(0, pe.byte == 0 ? 0 : pe.byte - 1), vantae::kMaxJsonDepth);
      if (deep != std::string_view::npos) {
        expect(
            ours.error().kind == vantae::JsonFaultKind::kTooDeep && ours.error().position == deep,
            "the bracket too deep is not the fault");
        expect_placed(text, ours.error());
        return;
      }
      const vantae::JsonFault& fault = ours.error();
      const std::string mine = "parse error at line " + std::to_string(fault.line) + ", column " +
                               std::to_string(fault.column) + ": " + fault.detail;
      if (!same_detail(mine, what)) disagree("a different syntax fault", mine, what);
      const bool trailing = fault.detail.ends_with("; expected end of input");
      expect(fault.kind == (trailing ? vantae::JsonFaultKind::kTrailingCharacters
                                     : vantae::JsonFaultKind::kSyntax),
             "a syntax fault of the wrong kind");
      expect(fault.position == (pe.byte == 0 ? 0 : pe.byte - 1), "a syntax fault elsewhere");
      return;
    }
    if (e.id == 406) {
      // The library's parser does not stop at depth: a bracket too deep may come first.
      expect(!ours, "the reader read a number out of range");
      const vantae::JsonFault& fault = ours.error();
      expect_placed(text, fault);
      const std::string_view before = std::string_view(text).substr(0, fault.position);
      if (fault.kind == vantae::JsonFaultKind::kTooDeep) {
        expect(first_too_deep_bracket(text.substr(0, fault.position + 1), vantae::kMaxJsonDepth) ==
                   fault.position,
               "a bracket that is not too deep");
        return;
      }
      expect(fault.kind == vantae::JsonFaultKind::kNumberOutOfRange, "no number out of range");
      expect(first_too_deep_bracket(before, vantae::kMaxJsonDepth) == before.npos,
             "a bracket too deep before the number is not the fault");
      if (!same_detail(fault.detail, what))
        disagree("a different overflow text", fault.detail, what);
      return;
    }
    disagree("the library threw something else", "", what);
  }
  // The library read the text.
  if (depth_of(value) > vantae::kMaxJsonDepth) {
    expect(!ours && ours.error().kind == vantae::JsonFaultKind::kTooDeep &&
               ours.error().position == first_too_deep_bracket(text, vantae::kMaxJsonDepth),
           "a text too deep is read, or refused elsewhere");
    expect_placed(text, ours.error());
    return;
  }
  if (!ours) {
    const vantae::JsonFault& fault = ours.error();
    expect(fault.kind == vantae::JsonFaultKind::kTrailingCharacters &&
               fault.detail == "unexpected NUL byte after the value" &&
               fault.position == text.find('\0'),
           "the reader refused a text the library read");
    expect_placed(text, fault);
    return;
  }
  if (ours->dump() != value.dump()) disagree("a different value", ours->dump(), value.dump());
}

void compare_pieces(const std::string& text, std::size_t size) {
  Anything whole_sink;
  const auto whole = vantae::read_json_into(text, whole_sink);
  std::size_t at = 0;
  std::string piece;
  const vantae::JsonPieces next = [&]() -> std::string_view {
    piece.assign(text, at, size);
    at += piece.size();
    return piece;
  };
  Anything pieces_sink;
  const auto pieces = vantae::read_json_into(next, pieces_sink);
  expect(whole.has_value() == pieces.has_value(), "pieces read otherwise than the whole text");
  if (!whole) expect(same_fault(whole.error(), pieces.error()), "pieces give another fault");
  const auto dom = vantae::read_json(text);
  expect(dom.has_value() == whole.has_value(), "the value reads otherwise than into a sink");
  if (!whole) expect(same_fault(whole.error(), dom.error()), "a sink gets another fault");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  compare_with_library(text);
  compare_pieces(text, size == 0 ? 1 : 1 + data[size - 1] % 16);
  return 0;
}
