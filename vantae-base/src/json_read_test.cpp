#include "vantae/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantae {
namespace {

using nlohmann::json;

// `text` read piece by piece, in pieces of `size` bytes.
tl::expected<RecordFault, JsonFault> read_in_pieces(const std::string& text, std::size_t size,
                                                    JsonSink& root,
                                                    const JsonReadOptions& options = {}) {
  std::size_t at = 0;
  std::string piece;  // a copy, so that a read past the piece shows under ASan
  const JsonPieces next = [&]() -> std::string_view {
    piece.assign(text, at, size);
    at += piece.size();
    return piece;
  };
  return read_json_into(next, root, options);
}

// A text read piece by piece gives what the whole text gives, whatever the pieces' size.
void expect_same_in_pieces(const std::string& text, const JsonReadOptions& options = {}) {
  JsonSink whole_sink("a place");
  const auto whole = read_json_into(text, whole_sink, options);
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, text.size() + 1}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    JsonSink sink("a place");
    const auto pieces = read_in_pieces(text, size, sink, options);
    ASSERT_EQ(pieces.has_value(), whole.has_value());
    if (whole) {
      EXPECT_EQ(*pieces, *whole);
      continue;
    }
    EXPECT_EQ(pieces.error().kind, whole.error().kind);
    EXPECT_EQ(pieces.error().position, whole.error().position);
    EXPECT_EQ(pieces.error().line, whole.error().line);
    EXPECT_EQ(pieces.error().column, whole.error().column);
    EXPECT_EQ(pieces.error().detail, whole.error().detail);
    EXPECT_EQ(pieces.error().key, whole.error().key);
  }
}

TEST(ReadJson, BuildsTheSameValueAsTheLibrary) {
  const std::vector<std::string> texts = {
      R"({"b":[1,-2,3.5,1e3,18446744073709551615,-9223372036854775808,18446744073709551616],)"
      R"("a":{"z":null,"y":true,"x":false},"\u00e9":"\ud83d\ude00\n","":[[],{}]})",
      // A repeated key keeps its last value, at every level.
      R"({"k":1,"k":{"k":2,"k":3},"j":[{"a":1,"a":2}]})",
      " \t\r\n\"text\" \n",
      "-0",
      "[]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto value = read_json(text);
    ASSERT_TRUE(value) << value.error().detail;
    EXPECT_EQ(*value, json::parse(text));
    EXPECT_EQ(value->dump(), json::parse(text).dump());
  }
}

// Syntax faults carry the position the library itself reports, its own words, and whether the
// value had ended already.
TEST(ReadJson, ReportsSyntaxFaultsAsTheLibraryDoes) {
  struct Case {
    std::string text;
    JsonFaultKind kind;
  };
  const auto syntax = JsonFaultKind::kSyntax;
  const auto trailing = JsonFaultKind::kTrailingCharacters;
  const std::vector<Case> cases = {
      {"", syntax},
      {"{\n\"a\":1,}", syntax},
      {"{\"a\":1", syntax},  // cut short: not trailing characters
      {"[1,\n2\n", syntax},
      {"\"\xFF\"", syntax},
      {"\"expected end of input\x01\"", syntax},
      {"\xEF\xBB", syntax},
      {"{1\n}", syntax},  // the library says "column 0" after a number ended by a line break
      {"[1 2\n]", syntax},
      {"{\"a\" 1.5e3\n}", syntax},
      {"[1..\n]", syntax},
      {"{} {}", trailing},
      {"1\n2\n", trailing},
      {"{}\f", trailing},
      {"[]\n\n  x", trailing},
      {"\"a\"\"b\"", trailing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string library;
    try {
      const json parsed = json::parse(c.text);
      ADD_FAILURE() << "the library read " << parsed.dump();
    } catch (const json::parse_error& e) {
      library = e.what();
      library.erase(0, library.find("] ") + 2);
    }
    auto value = read_json(c.text);
    ASSERT_FALSE(value);
    const JsonFault& fault = value.error();
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ("parse error at line " + std::to_string(fault.line) + ", column " +
                  std::to_string(fault.column) + ": " + fault.detail,
              library);
    EXPECT_LE(fault.position, c.text.size());
    expect_same_in_pieces(c.text);
  }
}

TEST(ReadJson, LocatesTheFaultsItFindsItself) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    JsonFaultKind kind;
    std::size_t position, line, column;
    std::string detail;
  };
  const auto bom = JsonFaultKind::kByteOrderMark;
  const auto deep = JsonFaultKind::kTooDeep;
  const auto number = JsonFaultKind::kNumberOutOfRange;
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{}", kMaxJsonDepth, bom, 0, 1, 1, ""},
      {"[\n" + std::string(127, '['), kMaxJsonDepth, deep, 128, 2, 127, ""},
      // Brackets inside strings are not containers.
      {"{\"s\":\"\\\"[{\",\n\"x\":[[{}]]}", 2, deep, 18, 2, 6, ""},
      {"[{\"a\":1},\n [[]]]", 2, deep, 12, 2, 3, ""},
      {"{\"n\":\n  -1e400}", kMaxJsonDepth, number, 8, 2, 3, "number overflow parsing '-1e400'"},
      // The literal ends where the library stops reading it, even when more follows.
      {"[1e999e0]", kMaxJsonDepth, number, 1, 1, 2, "number overflow parsing '1e999'"},
      // The library ends the text at a NUL byte and would ignore what follows.
      {std::string("{}\n \0{\"a\":1}", 12), kMaxJsonDepth, JsonFaultKind::kTrailingCharacters, 4, 2,
       2, "unexpected NUL byte after the value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    JsonReadOptions options;
    options.max_depth = c.max_depth;
    auto value = read_json(c.text, options);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind, c.kind);
    EXPECT_EQ(value.error().position, c.position);
    EXPECT_EQ(value.error().line, c.line);
    EXPECT_EQ(value.error().column, c.column);
    EXPECT_EQ(value.error().detail, c.detail);
    expect_same_in_pieces(c.text, options);
  }
  // Faults whose place lies in an earlier piece than the last byte read, and texts that read.
  for (const std::string& text :
       std::vector<std::string>{"[1,\n-1e400\n]", "\n\n[123456789e999999]", "[1,2\n  \n",
                                "\xEF\xBB\xBF", "\xEF\xBBx", "\xEF", " ", "", "{\"a\":[1,\n{}]} \n",
                                std::string("\"\n\"\0", 4), std::string("1\0", 2)}) {
    SCOPED_TRACE(text);
    expect_same_in_pieces(text);
  }
  ASSERT_TRUE(read_json(std::string(127, '[') + std::string(127, ']')));
  JsonReadOptions two;
  two.max_depth = 2;
  ASSERT_TRUE(read_json("[{\"a\":1},[]]", two));
}

TEST(ReadJson, RefusesARecordsOwnMembersTwice) {
  static constexpr JsonMember kMembers[] = {{"a"}, {"b"}};
  static constexpr JsonRecordSpec kRecord{"struct R", kMembers};
  JsonReadOptions options;
  options.record = &kRecord;

  auto twice = read_json(R"({"a":1,"b":{"a":1,"a":2},"b":3})", options);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, JsonFaultKind::kDuplicateKey);
  EXPECT_EQ(twice.error().key, "b");

  // Undeclared keys, keys of nested objects and keys in a top-level array keep the last value.
  EXPECT_EQ(read_json(R"({"x":1,"x":2,"a":{"a":1,"a":3}})", options).value(),
            json::parse(R"({"x":2,"a":{"a":3}})"));
  EXPECT_EQ(read_json(R"([{"a":1,"a":2}])", options).value(), json::parse(R"([{"a":2}])"));
  // The first fault in reading order wins.
  EXPECT_EQ(read_json(R"({"a":1,"a":[)", options).error().kind, JsonFaultKind::kDuplicateKey);
  EXPECT_EQ(read_json(R"({"a":[,"a":1})", options).error().kind, JsonFaultKind::kSyntax);
  expect_same_in_pieces(R"({"a":1,"b":{"a":1,"a":2},"b":3})", options);
}

TEST(DescribeJson, NamesEachKind) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {1.0, "floating point `1.0`"},
      {json::parse("1e3"), "floating point `1000.0`"},
      {json::parse("18446744073709551616"), "floating point `1.8446744073709552e+19`"},
      {"a\"\xC3\xA9\n\xFF", "string \"a\\\"\xC3\xA9\\n\xEF\xBF\xBD\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_json(value), text) << value.dump();
  EXPECT_EQ(invalid_type(5, "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_value(-1, "u32"), "invalid value: integer `-1`, expected u32");
}

TEST(ReadJsonRecord, ReadsBothFormsAndReportsTheFirstFault) {
  static constexpr JsonMember kMembers[] = {{"name"}, {"on"}, {"note", /*required=*/false}};
  static constexpr JsonRecordSpec kObjects{"struct R", kMembers};
  static constexpr JsonRecordSpec kBoth{"struct R", kMembers, /*sequence_form=*/true};
  struct Case {
    std::string text;
    const JsonRecordSpec* spec;
    std::string fault;  // empty when the record reads
  };
  const std::vector<Case> cases = {
      {R"({"on":true,"name":"n","x":1})", &kObjects, ""},
      {R"(["n",true,"t"])", &kBoth, ""},
      {R"({"on":true,"note":"t"})", &kObjects, "missing field `name`"},
      {R"({"on":1,"name":5})", &kObjects, "invalid type: integer `5`, expected a string"},
      {R"(["n",true])", &kBoth, "invalid length 2, expected struct R with 3 elements"},
      {R"([5])", &kBoth, "invalid type: integer `5`, expected a string"},
      {R"(["n",true,"t",1])", &kBoth, "invalid length 4, expected fewer elements in array"},
      {R"(["n",true,"t"])", &kObjects, "invalid type: sequence, expected struct R"},
      {R"("r")", &kBoth, "invalid type: string \"r\", expected struct R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name;
    bool on = false;
    std::string note;
    RecordFault fault = read_json_record(json::parse(c.text), *c.spec,
                                         [&](std::size_t i, const json& member) -> RecordFault {
                                           if (i == 0) return read_json_string(member, name);
                                           if (i == 1) return read_json_bool(member, on);
                                           return read_json_string(member, note);
                                         });
    EXPECT_EQ(fault.value_or(""), c.fault);
    if (c.fault.empty()) {
      EXPECT_EQ(name, "n");
      EXPECT_TRUE(on);
    }
  }
}

// A record R {name: string, on: bool, note: optional string, inner: optional R'} where R' is
// {name: string}, read both ways.
class InnerSink final : public JsonRecordSink {
 public:
  static constexpr JsonMember kMembers[] = {{"name"}};
  static constexpr JsonRecordSpec kRecord{"struct Inner", kMembers};
  InnerSink() : JsonRecordSink(kRecord), name_sink_(name) {}
  std::string name;

 protected:
  JsonSink& member_sink(std::size_t /*index*/) override { return name_sink_; }

 private:
  JsonScalarSink<std::string> name_sink_;
};

class OuterSink final : public JsonRecordSink {
 public:
  static constexpr JsonMember kMembers[] = {
      {"name"}, {"on"}, {"note", /*required=*/false}, {"inner", /*required=*/false}};
  static constexpr JsonRecordSpec kRecord{"struct R", kMembers};
  OuterSink() : JsonRecordSink(kRecord), name_sink_(name), on_sink_(on), note_sink_(note) {}
  std::string name;
  bool on = false;
  std::string note;
  InnerSink inner;

 protected:
  JsonSink& member_sink(std::size_t index) override {
    switch (index) {
      case 0:
        return name_sink_;
      case 1:
        return on_sink_;
      case 2:
        return note_sink_;
      default:
        return inner;
    }
  }

 private:
  JsonScalarSink<std::string> name_sink_;
  JsonScalarSink<bool> on_sink_;
  JsonScalarSink<std::string> note_sink_;
};

RecordFault read_through_value(const json& value) {
  std::string name, note, inner_name;
  bool on = false;
  return read_json_record(value, OuterSink::kRecord, [&](std::size_t i, const json& member) {
    switch (i) {
      case 0:
        return read_json_string(member, name);
      case 1:
        return read_json_bool(member, on);
      case 2:
        return read_json_string(member, note);
      default:
        return read_json_record(member, InnerSink::kRecord, [&](std::size_t, const json& m) {
          return read_json_string(m, inner_name);
        });
    }
  });
}

TEST(ReadJsonInto, GivesTheFaultsOfReadingTheWholeValue) {
  // Members come in document order but faults count in key order; a repeated member's later
  // value replaces the earlier one, its fault included.
  const std::vector<std::string> texts = {
      R"({"on":true,"name":"n","x":{"name":5}})",
      R"({"on":1,"name":5})",
      R"({"name":5,"on":1})",
      R"({"on":true,"note":"t"})",
      R"({"name":"n","on":true,"inner":{"name":1}})",
      R"({"inner":{},"name":"n","on":true})",
      R"({"inner":{"name":"a"},"inner":{},"name":"n","on":true})",
      R"({"inner":{},"inner":{"name":"a"},"name":"n","on":true})",
      R"({"inner":{"name":"a","name":2},"on":3})",
      R"({"name":1,"name":"n","on":true})",
      R"({"name":"n","name":1,"on":true})",
      R"({"name":"n","on":true,"inner":[{"name":"a"}]})",
      R"({"name":"n","on":{"x":1}})",
      R"({"name":null,"on":true})",
      R"(["n",true])",
      R"("r")",
      "-1.5",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    OuterSink sink;
    auto read = read_json_into(text, sink);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(read->value_or(""), read_through_value(json::parse(text)).value_or(""));
    OuterSink in_pieces;
    auto pieces = read_in_pieces(text, 3, in_pieces);
    ASSERT_TRUE(pieces) << pieces.error().detail;
    EXPECT_EQ(*pieces, *read);
  }
  OuterSink sink;
  auto whole = read_json_into(R"({"note":"t","inner":{"name":"i"},"on":true,"name":"n"})", sink);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->value_or(""), "");
  EXPECT_EQ(sink.name + sink.note + sink.inner.name, "nti");
  EXPECT_TRUE(sink.on);
}

// Offers every member of the root object to nothing but records which keys it was asked about.
class KeyLog final : public JsonSink, public JsonObjectSink {
 public:
  KeyLog() : JsonSink("a map"), kept_sink_(kept) {}
  tl::expected<JsonObjectSink*, std::string> object() override { return this; }
  JsonSink* member(std::string& key) override {
    keys.push_back(key);
    return key == "keep" ? &kept_sink_ : nullptr;
  }
  void member_done(RecordFault /*fault*/) override {}
  RecordFault end() override { return std::nullopt; }
  std::vector<std::string> keys;
  std::string kept;

 private:
  JsonScalarSink<std::string> kept_sink_;
};

TEST(ReadJsonInto, SkipsWhatNoSinkTakesButStillChecksIt) {
  KeyLog log;
  ASSERT_TRUE(read_json_into(
      R"({"skip":{"keep":1,"x":[{"keep":2}]},"keep":"v","list":[1,{"keep":3}],"s":"keep"})", log));
  // Nothing inside a skipped value reaches a sink.
  EXPECT_EQ(log.keys, (std::vector<std::string>{"skip", "keep", "list", "s"}));
  EXPECT_EQ(log.kept, "v");

  // A JSON fault wins over the sinks' own, and skipped values count for depth.
  struct Case {
    std::string text;
    JsonFaultKind kind;
  };
  const std::vector<Case> cases = {
      {R"({"keep":5} x)", JsonFaultKind::kTrailingCharacters},
      {R"({"keep":5,"skip":[})", JsonFaultKind::kSyntax},
      {"{\"skip\":" + std::string(127, '[') + std::string(127, ']') + "}", JsonFaultKind::kTooDeep},
      {"\xEF\xBB\xBF{}", JsonFaultKind::kByteOrderMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    KeyLog again;
    auto read = read_json_into(c.text, again);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
  }
}

// A record {text: string of at most 4 bytes, n: u32} whose object also hands its long keys on.
class BoundedSink final : public JsonRecordSink {
 public:
  static constexpr JsonMember kMembers[] = {{"text"}, {"n", /*required=*/false}};
  static constexpr JsonRecordSpec kRecord{"struct B", kMembers};
  BoundedSink() : JsonRecordSink(kRecord), text_sink_(text, 4), n_sink_(n) {}
  std::string text;
  std::uint32_t n = 0;

 protected:
  JsonSink& member_sink(std::size_t index) override {
    return index == 0 ? static_cast<JsonSink&>(text_sink_) : n_sink_;
  }

 private:
  JsonScalarSink<std::string> text_sink_;
  JsonScalarSink<std::uint32_t> n_sink_;
};

TEST(ReadJsonInto, HoldsAStringOnlyUpToItsPlacesBound) {
  const std::string described(kMaxDescribedStringBytes, 'd');
  struct Case {
    std::string text;
    std::string fault;  // empty when it reads
    std::string kept;
  };
  const std::vector<Case> cases = {
      {R"({"text":"abcd"})", "", "abcd"},
      {R"({"text":"abcde"})", "invalid length 5, expected a string of at most 4 bytes", ""},
      // Counted after unescaping.
      {R"({"text":"\u00e9\u00e9"})", "", "\xC3\xA9\xC3\xA9"},
      {R"({"text":"\u00e9\u00e9e"})", "invalid length 5, expected a string of at most 4 bytes", ""},
      // A later value replaces the earlier, its fault too.
      {R"({"text":"abcdef","text":"ok"})", "", "ok"},
      {R"({"text":"ok","text":"abcdef"})", "invalid length 6, expected a string of at most 4 bytes",
       ""},
      // A place that only names a string names it whole up to its bound, past it by its start.
      {R"({"text":"t","n":")" + described + "\"}", invalid_type(json(described), "u32"), "t"},
      {R"({"text":"t","n":")" + described + "\\u00e9\"}",
       "invalid type: string \"" + described + "\"... (1048578 bytes), expected u32", "t"},
      // A key no member has is skipped, however long.
      {R"({"text":"t",")" + std::string(100000, 'k') + R"(":{"text":1}})", "", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    for (const std::size_t size : {std::size_t{3}, c.text.size()}) {
      BoundedSink sink;
      auto read = read_in_pieces(c.text, size, sink);
      ASSERT_TRUE(read) << read.error().detail;
      EXPECT_EQ(read->value_or(""), c.fault);
      if (c.fault.empty()) {
        EXPECT_EQ(sink.text, c.kept);
      }
    }
  }
}

// Offers each key up to 3 bytes to `member` and each longer one, by its length, to `long_key`.
class ShortKeys final : public JsonSink, public JsonObjectSink {
 public:
  ShortKeys() : JsonSink("a map") {}
  tl::expected<JsonObjectSink*, std::string> object() override { return this; }
  [[nodiscard]] std::size_t max_key_bytes() const override { return 3; }
  JsonSink* member(std::string& key) override {
    keys.push_back(key);
    return nullptr;
  }
  JsonSink* long_key(std::size_t length) override {
    keys.push_back(std::to_string(length) + " bytes");
    return nullptr;
  }
  void member_done(RecordFault /*fault*/) override {}
  RecordFault end() override { return std::nullopt; }
  std::vector<std::string> keys;
};

TEST(ReadJsonInto, HandsAKeyOnOnlyUpToItsObjectsBound) {
  const std::string text = R"({"abc":1,"abcd":{"x":1},"\u00e9":2,"\u00e9\u00e9":[],"":3})";
  for (const std::size_t size : {std::size_t{1}, text.size()}) {
    ShortKeys sink;
    ASSERT_TRUE(read_in_pieces(text, size, sink));
    EXPECT_EQ(sink.keys, (std::vector<std::string>{"abc", "4 bytes", "\xC3\xA9", "4 bytes", ""}));
  }
  // The top-level record's own keys are still held to find a repeated one.
  static constexpr JsonMember kMembers[] = {{"abcdef"}};
  static constexpr JsonRecordSpec kRecord{"struct R", kMembers};
  JsonReadOptions options;
  options.record = &kRecord;
  ShortKeys sink;
  auto read = read_json_into(R"({"abcdef":1,"abcdef":2})", sink, options);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, JsonFaultKind::kDuplicateKey);
  EXPECT_EQ(read.error().key, "abcdef");
}

}  // namespace
}  // namespace vantae
