#include "json_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantae/json_read.h"

namespace vantae {
namespace {

using nlohmann::json;

// The library's whole account of `text`: its value's compact form, or its message without the
// exception's name.
std::string library_reading(const std::string& text) {
  try {
    return json::parse(text).dump();
  } catch (const json::exception& e) {
    std::string what = e.what();
    return what.erase(0, what.find("] ") + 2);
  }
}

// The reader's account in the same words.
std::string our_reading(const std::string& text) {
  auto value = read_json(text);
  if (value) return value->dump();
  const JsonFault& fault = value.error();
  if (fault.kind == JsonFaultKind::kNumberOutOfRange) return fault.detail;
  return "parse error at line " + std::to_string(fault.line) + ", column " +
         std::to_string(fault.column) + ": " + fault.detail;
}

// Faults and results of `text` read whole and read in `pieces`.
struct Reading {
  bool read = false;
  JsonFault fault;
};

Reading read_in(const std::vector<std::string>& pieces) {
  std::size_t next_piece = 0;
  const JsonPieces next = [&]() -> std::string_view {
    return next_piece < pieces.size() ? pieces[next_piece++] : std::string_view();
  };
  JsonSink sink("anything");
  auto read = read_json_into(next, sink);
  return read ? Reading{true, {}} : Reading{false, read.error()};
}

// Every split of `text` in two, and `text` a byte at a time, read as the whole text reads.
void expect_same_at_every_split(const std::string& text) {
  const Reading whole = read_in({text});
  std::vector<std::vector<std::string>> splits;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    splits.push_back({text.substr(0, at), text.substr(at)});
  }
  std::vector<std::string> bytes;
  for (const char c : text) bytes.emplace_back(1, c);
  if (!bytes.empty()) splits.push_back(bytes);
  for (const auto& pieces : splits) {
    SCOPED_TRACE("first piece " + std::to_string(pieces.front().size()) + " of " +
                 std::to_string(pieces.size()));
    // An empty piece ends the text: a split that starts with one is an empty text.
    if (pieces.front().empty() && !text.empty()) continue;
    const Reading split = read_in(pieces);
    ASSERT_EQ(split.read, whole.read);
    EXPECT_EQ(split.fault.kind, whole.fault.kind);
    EXPECT_EQ(split.fault.position, whole.fault.position);
    EXPECT_EQ(split.fault.line, whole.fault.line);
    EXPECT_EQ(split.fault.column, whole.fault.column);
    EXPECT_EQ(split.fault.detail, whole.fault.detail);
  }
}

TEST(JsonTokens, ReadAndRefuseAsTheLibraryDoes) {
  const std::vector<std::string> texts = {
      // Escapes.
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u20AC\uFFFF\u0000"])",
      R"(["\x"])",
      R"(["\u12"])",
      R"(["\u12g4"])",
      "[\"\\",
      R"(["\u)",
      // Surrogates.
      R"(["\ud83d\ude00\uD800\uDFFF\uDBFF\uDC00"])",
      R"(["\ud800"])",
      R"(["\ud800x"])",
      R"(["\ud800\x"])",
      R"(["\ud800\u0041"])",
      R"(["\ud800\ud800"])",
      R"(["\ud800\u12"])",
      R"(["\udc00"])",
      R"(["\udfff\ud800"])",
      // UTF-8: each first byte's ranges, cut sequences and bytes no sequence starts with.
      "[\"\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xC1\"]",
      "[\"\x80\"]",
      "[\"\xBF\"]",
      "[\"\xC2\x7F\"]",
      "[\"\xE0\x9F\x80\"]",
      "[\"\xE1\x80\xC0\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF0\x8F\x80\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF3\xBF\xBF\"]",
      "[\"\xF5\x80\x80\x80\"]",
      "[\"\xFF\"]",
      "[\"\xE2\x82",
      "\"\xF0\x9F\x98",
      // Control characters, each must be escaped.
      std::string("[\"a\0b\"]", 7),
      "[\"\x01\x02\"]",
      "[\"tab\there\"]",
      "[\"line\nbreak\"]",
      "[\"\x1F\"]",
      "[\"\x7F\"]",
      // Numbers at the limits of each kind, and every way a literal can end early.
      "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
      "[1.7976931348623157e308,2.2250738585072014e-308,4.9e-324,2e-324,3e-324,1e-400,-1e-400]",
      "[-0,-0.0,0e0,0E+0,0.0e-0,1E2,1e+2,1.5e-3,123456789012345678901234567890]",
      "[1.7976931348623159e308]",
      "[-1e309]",
      "[99999999999999999999e99999999999999999999]",
      "[-",
      "[-a]",
      "[-.5]",
      "[1.]",
      "[1.e3]",
      "[1e]",
      "[1e+]",
      "[1E-x]",
      "[01]",
      "[1.5e3\n]",
      "{\"a\" 1.5e3\n}",
      "[1\n2]",
      "[1\r\n2]",
      "-",
      "1",
      "1 ",
      "1\n",
      "1.",
      // Literals.
      "[true,false,null]",
      "[tru]",
      "[trux]",
      "[nul",
      "[f]",
      "[nulll]",
      "[True]",
      // What the text holds around and between values, and where a fault is counted.
      "",
      " ",
      "\n\n  x",
      "\t\r\n",
      "[1,\n-]",
      "{\"a\":1\n,\n}",
      "{\"a\":1 \"b\":2}",
      "{\"a\"}",
      "{\"a\"::1}",
      "{,}",
      "{1:2}",
      "[,1]",
      "[1,]",
      "[1 2]",
      "[]]",
      "{}}",
      "]",
      ":",
      "{\"a\":[1,{\"b\":null}],\"c\":\"d\"}\n\n\n x",
      "\"a\"\"b\"",
      "{\"a\":\"\xC3\xA9\",\n\"b\":\xC3\xA9}",
      // NUL bytes ending the text inside a value and after it.
      std::string("\0", 1),
      std::string("[\0]", 3),
      std::string("[1\0]", 4),
      std::string("[tr\0]", 5),
      // Byte-order marks the library does not skip.
      "\xEF",
      "\xEF\xBB",
      "\xEFx",
      "\xEF\xBBx",
      " \xEF\xBB\xBF{}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(our_reading(text), library_reading(text));
    expect_same_at_every_split(text);
  }
}

// A literal too long to keep is converted through a shorter one of the same value: as strtod
// rounds the whole literal.
TEST(JsonTokens, ConvertsLongNumbersAsTheLibraryDoes) {
  // 2^-1075, halfway between 0 and the least double: exactly it rounds to even (0), any more
  // rounds up; written out it has 751 significant digits.
  std::string halfway = "2.";
  {
    // 5^1075 has 752 digits; 2^-1075 = 5^1075 * 10^-1075.
    std::vector<int> digits = {1};
    for (int i = 0; i < 1075; ++i) {
      int carry = 0;
      for (int& d : digits) {
        const int v = d * 5 + carry;
        d = v % 10;
        carry = v / 10;
      }
      while (carry > 0) {
        digits.push_back(carry % 10);
        carry /= 10;
      }
    }
    std::string text;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += static_cast<char>('0' + *it);
    halfway =
        text.substr(0, 1) + "." + text.substr(1) + "e-" + std::to_string(1075 - (text.size() - 1));
  }
  const std::string zeros(2000, '0');
  const std::vector<std::string> texts = {
      "[" + halfway + "]",
      "[" + halfway.substr(0, halfway.find('e')) + zeros + "1" + halfway.substr(halfway.find('e')) +
          "]",
      "[" + halfway.substr(0, halfway.find('e')) + zeros + halfway.substr(halfway.find('e')) + "]",
      "[1" + zeros + "]",
      "[-1" + zeros + "." + zeros + "5]",
      "[0." + zeros + "1e2010]",
      "[0." + zeros + zeros + "]",
      "[-0." + zeros + zeros + "e-99999]",
      "[1" + std::string(300, '0') + "." + zeros + "]",
      "[1" + std::string(308, '9') + "." + zeros + "]",
      "[1e" + zeros + "1]",
      "[1e-" + zeros + "400]",
      "[1e" + std::string(5000, '9') + "]",
      "[0e" + std::string(20000, '9') + "]",
      "[" + std::string(1023, '1') + "]",
      "[" + std::string(1024, '1') + "]",
      "[" + std::string(1025, '1') + "]",
      "[" + std::string(1022, '1') + ".5]",
      "[" + std::string(1023, '1') + ".5]",
      "[9" + std::string(400, '0') + "]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40) + "... of " + std::to_string(text.size()));
    EXPECT_EQ(our_reading(text), library_reading(text));
  }
}

// What a fault quotes of the raw text it last read is the library's text up to 8 KiB; past
// that it keeps the start and the end and says how much it left out between them.
TEST(JsonTokens, QuotesWhatItLastReadUpToABound) {
  struct Case {
    std::string text;
    bool cut;
    std::size_t left_out;  // when cut and known
  };
  const std::string at_bound(json_parse::kLastReadKept - 1, 'v');
  const std::vector<Case> cases = {
      {"[\"" + at_bound, false, 0},
      {"[\"" + at_bound + "v", true, 1},
      {"[\"" + at_bound + "\\x\"]", true, 2},
      // Cut where no character is split; what is left out is not written out.
      {"[\"" + std::string(4094, 'a') + "\xC3\xA9\"" + std::string(20000, '\t') + "x", true, 0},
      {std::string(100000, ' ') + "\n\n" + std::string(100000, '\n') + "x", true, 0},
      {"[1" + std::string(9000, '0') + "e999]", true, 9005 - json_parse::kLastReadKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + "... of " + std::to_string(c.text.size()));
    const std::string theirs = library_reading(c.text);
    const std::string ours = our_reading(c.text);
    if (!c.cut) {
      EXPECT_EQ(ours, theirs);
      continue;
    }
    const auto marker = ours.find("<... ");
    ASSERT_NE(marker, std::string::npos) << ours.substr(0, 300);
    const auto marker_end = ours.find(" bytes ...>", marker) + 11;
    const std::string left_out = ours.substr(marker + 5, marker_end - 11 - marker - 5);
    EXPECT_EQ(theirs.substr(0, marker), ours.substr(0, marker));
    EXPECT_TRUE(theirs.ends_with(ours.substr(marker_end)));
    EXPECT_LT(ours.size(), 200 + json_parse::kLastReadKept * 8);
    if (c.left_out != 0) {
      EXPECT_EQ(left_out, std::to_string(c.left_out));
    }
    // The parts kept are whole characters.
    EXPECT_NE(static_cast<unsigned char>(ours[marker - 1]), 0xC3);
  }
}

}  // namespace
}  // namespace vantae
