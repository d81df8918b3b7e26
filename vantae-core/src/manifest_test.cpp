/*
 * Tests for reading and checking manifests. `parse_manifest` is run on whole texts and, through
 * `expect_same_in_pieces`, on the same texts split into small pieces, so every reading case also
 * checks that splitting changes nothing. The parse tests build their bodies from `manifest_text`
 * by text substitution and check the message and cause of the first fault reported. The validation
 * tests build `Manifest` values directly. They cover the schema, blank names, digests, keys that
 * name one file or a folder of another, reserved and state-folder keys, size overflow, and the
 * letter-case rules of `NameRules::kWindows`.
 */
#include "vantae/manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vantae/install_state.h"

namespace vantae {
namespace {

// A digest that passes the lower-case hex check: 64 characters, all of them digits.
const std::string kZeros(64, '0');

// `parse_manifest` on `body` read in pieces of a few bytes gives what it gives on the whole body.
void expect_same_in_pieces(const std::string& body) {
  // The result on the whole text is the reference that each split reading must reproduce.
  const auto whole = parse_manifest(body);
  // A size of 1 splits every token and escape, 5 splits most tokens in the middle, and 4096 is
  // larger than most bodies here, so that size reads them in one piece.
  for (const std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    std::size_t at = 0;
    std::string piece;
    // Each call copies the next `size` bytes, or fewer at the end. `at` grows only by what was
    // copied, so it never passes the end and `assign` never throws. Once the body is used up, each
    // call yields an empty view.
    const auto pieces = parse_manifest([&]() -> std::string_view {
      piece.assign(body, at, size);
      at += piece.size();
      return piece;
    });
    // On failure the message and the whole list of causes must match exactly, so a fault position
    // that depends on piece boundaries would show here.
    ASSERT_EQ(pieces.has_value(), whole.has_value()) << "pieces of " << size;
    if (!whole) {
      EXPECT_EQ(pieces.error().message(), whole.error().message()) << "pieces of " << size;
      EXPECT_EQ(pieces.error().causes(), whole.error().causes()) << "pieces of " << size;
      continue;
    }
    // On success only the file count, the version and whether a signature came out are compared,
    // not every field.
    EXPECT_EQ(pieces->manifest->files.size(), whole->manifest->files.size());
    EXPECT_EQ(pieces->manifest->version, whole->manifest->version);
    EXPECT_EQ(pieces->signature.has_value(), whole->signature.has_value());
  }
}

// A valid bare manifest whose members can be swapped out by text substitution in the tests.
std::string manifest_text(const std::string& files = R"({"a.bin":{"size":1,"sha256":")" + kZeros +
                                                     R"(","executable":false}})") {
  // The tests replace exact substrings such as `"version":"1.0"` or `"schema":1`. Changing the
  // spelling here breaks those substitutions, which throw when the text is not found.
  return R"({"schema":1,"app_id":"game","channel":"live","version":"1.0","created_unix":5,)"
         R"("files":)" +
         files + "}";
}

// The same bare manifest is read in five shapes. Only an envelope carrying a signature object
// yields a signature.
TEST(ParseManifest, ReadsBothFormsAndTheirSignature) {
  const std::string bare = manifest_text();
  const std::string sig = R"({"algorithm":"ed25519","public_key":"k","signature":"s"})";
  struct Case {
    std::string body;
    bool signed_;
  };
  // In the last case, `DocumentSink` passes "signature" to the envelope's slot, because it is an
  // envelope member. No "manifest" member ever makes the document an envelope, so `end` uses the
  // bare manifest's result and `take_signature` returns nothing.
  const std::vector<Case> cases = {
      {bare, false},
      {R"({"manifest":)" + bare + "}", false},
      {R"({"manifest":)" + bare + R"(,"signature":null})", false},
      {R"({"manifest":)" + bare + R"(,"signature":)" + sig + "}", true},
      // A "signature" beside a bare manifest's members is an undeclared member.
      {bare.substr(0, bare.size() - 1) + R"(,"signature":)" + sig + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto envelope = parse_manifest(c.body);
    expect_same_in_pieces(c.body);
    // The error message is streamed so a failing case shows why it was refused.
    ASSERT_TRUE(envelope) << envelope.error().message();
    EXPECT_EQ(envelope->manifest->app_id, "game");
    EXPECT_EQ(envelope->manifest->created_unix, 5u);
    ASSERT_EQ(envelope->signature.has_value(), c.signed_);
    if (c.signed_) {
      EXPECT_EQ(envelope->signature->algorithm, "ed25519");
      EXPECT_EQ(envelope->signature->public_key, "k");
      EXPECT_EQ(envelope->signature->signature, "s");
    }
  }
}

// Everything layout-related is varied at once: member order, repeats, escapes, unknown members
// inside entries, the manifest and the envelope, and `"signature":null`.
TEST(ParseManifest, KeepsValuesNotLayout) {
  // Repeated members keep the last value, undeclared members at every level are skipped,
  // escapes are decoded, and files come out in unsigned byte order of their keys.
  const std::string entry = R"({"size":2,"sha256":")" + kZeros + R"(","executable":true,"x":[{}]})";
  const std::string body = R"({"manifest":{"files":{"b":)" + entry + R"(,"\u00e9":)" + entry +
                           R"(,"a.b":)" + entry + R"(,"D":)" + entry + R"(,"a":)" + entry +
                           R"(},"schema":1,"app_id":"x","app_id":"g\u0061me","channel":"live",)"
                           R"("version":"","created_unix":18446744073709551615,"extra":null},)"
                           R"("signature":null,"other":1})";
  auto envelope = parse_manifest(body);
  ASSERT_TRUE(envelope) << envelope.error().message();
  const Manifest& m = *envelope->manifest;
  EXPECT_EQ(m.app_id, "game");
  EXPECT_EQ(m.version, "");
  // The largest u64, 2^64-1, still reads as an integer. One more, 2^64, reads as floating point
  // and is refused in a later test.
  EXPECT_EQ(m.created_unix, 18446744073709551615u);
  std::vector<std::string> keys;
  for (const auto& [key, file] : m.files) keys.push_back(key);
  // `std::map<std::string>` compares bytes as unsigned. "D" (0x44) comes before "a" (0x61), and
  // the two-byte "\xC3\xA9" comes after "b" (0x62) because 0xC3 counts as 195, not as a negative
  // value.
  EXPECT_EQ(keys, (std::vector<std::string>{"D", "a", "a.b", "b", "\xC3\xA9"}));
  EXPECT_EQ(m.files.at("a").size, 2u);
  EXPECT_TRUE(m.files.at("a").executable);
}

// Every case must fail as JSON, with the message "parse manifest json" and a single cause that
// carries a position.
TEST(ParseManifest, RefusesWhatIsNotOneJsonValue) {
  const std::string bare = manifest_text();
  // Depth counts every container: the manifest object is level 1.
  const auto nested = [&](int arrays) {
    return bare.substr(0, bare.size() - 1) + R"(,"x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  // Depth 127, the object plus 126 arrays, is accepted. Depth 128 in the case below is refused.
  ASSERT_TRUE(parse_manifest(nested(126)));
  ASSERT_TRUE(parse_manifest(bare + " \t\r\n"));

  struct Case {
    std::string body;
    std::string cause;
  };
  // A case with an empty expected cause checks only that the cause carries a position, since every
  // text ends with "".
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" + bare, "unexpected byte-order mark at line 1 column 1"},
      {bare + " {}", ""},
      {bare + "\f", ""},
      {"", ""},
      {"{\n\"schema\":1,}", "at line 2 column 12"},
      {nested(127),
       "recursion limit exceeded at line 1 column " + std::to_string(bare.size() + 5 + 126)},
      // Brackets inside strings are not containers; the position is that of the 128th opening.
      {R"({"s":"\"[{[{",)" + std::string("\n\"x\":") + std::string(126, '[') + "{}" +
           std::string(126, ']') + "}",
       "recursion limit exceeded at line 2 column 131"},
      // The first fault in reading order is the one reported, even when a deeper one follows.
      {"{\"a\":," + std::string(200, '['), "at line 1 column 6"},
      {R"({"schema":1e400})", "number out of range at line 1 column 11"},
      // The literal is the one the reader stopped at, even with more number characters after it.
      {"[-1e400e0]", "number out of range at line 1 column 2"},
      {bare + std::string("\0{}", 3), "at line 1 column " + std::to_string(bare.size() + 1)},
      {"\"\xFF\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    auto result = parse_manifest(c.body);
    expect_same_in_pieces(c.body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "parse manifest json");
    ASSERT_EQ(result.error().causes().size(), 1u);
    const std::string cause = result.error().causes()[0];
    EXPECT_NE(cause.find(" at line "), std::string::npos) << cause;
    EXPECT_TRUE(cause.ends_with(c.cause)) << cause;
  }
}

// Each case must fail after JSON reading succeeds, with the context chosen by `envelope_form()`:
// "parse manifest envelope" once a "manifest" member was seen, otherwise "parse legacy manifest".
TEST(ParseManifest, ReportsTheFirstReadingFault) {
  const std::string file = R"({"size":1,"sha256":")" + kZeros + R"(","executable":false})";
  // Replaces the first occurrence of `from`. `from` must occur in the text, or `find` yields npos
  // and `replace` throws.
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string bare = manifest_text();
  const std::string envelope = R"({"manifest":)" + bare + "}";
  struct Case {
    std::string body;
    std::string message;
    std::string cause;
  };
  const std::string legacy = "parse legacy manifest";
  const std::string signed_ = "parse manifest envelope";
  // `{"manifest":null}` is already an envelope, so its type fault is reported under the envelope
  // context.
  const std::vector<Case> cases = {
      {R"({"manifest":null})", signed_, "invalid type: null, expected struct Manifest"},
      {R"({"manifest":[]})", signed_, "invalid type: sequence, expected struct Manifest"},
      {R"("1")", legacy, R"(invalid type: string "1", expected struct Manifest)"},
      {"5", legacy, "invalid type: integer `5`, expected struct Manifest"},
      {"true", legacy, "invalid type: boolean `true`, expected struct Manifest"},
      {"{}", legacy, "missing field `schema`"},
      {R"({"app_id":"g","channel":"c","version":"","created_unix":0})", legacy,
       "missing field `schema`"},
      {with(bare, R"("version":"1.0")", R"("version":7)"), legacy,
       "invalid type: integer `7`, expected a string"},
      // "files" sorts before "version", so the entry's fault comes first.
      {with(with(bare, R"("version":"1.0")", R"("version":7)"), R"("sha256":")" + kZeros + "\",",
            ""),
       legacy, "missing field `sha256`"},
      {with(bare, R"("schema":1)", R"("schema":"1")"), legacy,
       R"(invalid type: string "1", expected u32)"},
      {with(bare, R"("schema":1)", R"("schema":1.0)"), legacy,
       "invalid type: floating point `1.0`, expected u32"},
      {with(bare, R"("schema":1)", R"("schema":4294967296)"), legacy,
       "invalid value: integer `4294967296`, expected u32"},
      {with(envelope, R"("schema":1)", R"("schema":-1)"), signed_,
       "invalid value: integer `-1`, expected u32"},
      {with(bare, R"("created_unix":5)", R"("created_unix":18446744073709551616)"), legacy,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {with(bare, R"("created_unix":5)", R"("created_unix":-9223372036854775808)"), legacy,
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {with(bare, R"("size":1)", R"("size":1e3)"), legacy,
       "invalid type: floating point `1000.0`, expected u64"},
      {with(bare, R"("size":1)", R"("size":null)"), legacy, "invalid type: null, expected u64"},
      {with(bare, R"("app_id":"game")", R"("app_id":null)"), legacy,
       "invalid type: null, expected a string"},
      {with(bare, R"("channel":"live")", R"("channel":{})"), legacy,
       "invalid type: map, expected a string"},
      {with(bare, R"("executable":false)", R"("executable":"true")"), legacy,
       R"(invalid type: string "true", expected a boolean)"},
      {with(bare, R"("executable":false)", R"("executable":0)"), legacy,
       "invalid type: integer `0`, expected a boolean"},
      {manifest_text("[]"), legacy, "invalid type: sequence, expected a map"},
      // Entries are read in key order: "a" fails before "b" is looked at.
      {manifest_text(R"({"b":[],"a":5})"), legacy,
       "invalid type: integer `5`, expected struct ManifestFile"},
      {R"({"manifest":)" + bare + R"(,"signature":"x"})", signed_,
       R"(invalid type: string "x", expected struct ManifestSignature)"},
      {R"({"manifest":)" + bare + R"(,"signature":{"public_key":"k","signature":"s"}})", signed_,
       "missing field `algorithm`"},
      {R"({"manifest":)" + bare + R"(,"signature":{"algorithm":1}})", signed_,
       "invalid type: integer `1`, expected a string"},
      // "manifest" is read before "signature".
      {R"({"manifest":{},"signature":5})", signed_, "missing field `schema`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = parse_manifest(c.body);
    expect_same_in_pieces(c.body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{c.cause});
  }
}

// Repeated members and entries are each read from scratch, and the last repeat decides, whether it
// is good or bad.
TEST(ParseManifest, ReadsEachValueOnItsOwnAndTheLastRepeatWins) {
  const std::string entry = R"({"size":1,"sha256":")" + kZeros + R"(","executable":false})";
  const std::string bare = manifest_text();
  // The bare manifest's members without the enclosing braces, so that cases can append further
  // members inside the same object.
  const std::string members = bare.substr(1, bare.size() - 2);  // without the braces
  const std::string sig = R"({"algorithm":"ed25519","public_key":"k","signature":"s"})";
  struct Case {
    std::string body;
    std::string error;  // message and cause; empty when it reads
    std::string keys = "a.bin";
    bool signed_ = false;
  };
  const std::string legacy = "parse legacy manifest: ";
  const std::string envelope = "parse manifest envelope: ";
  const std::vector<Case> cases = {
      // The members an earlier entry or record had do not count for the next one.
      {manifest_text(R"({"a":)" + entry + R"(,"b":{"size":1,"executable":false}})"),
       legacy + "missing field `sha256`"},
      {R"({"manifest":)" + bare + R"(,"manifest":{"schema":1}})",
       envelope + "missing field `app_id`"},
      {R"({"manifest":)" + bare + R"(,"signature":)" + sig + R"(,"signature":{"algorithm":"x"}})",
       envelope + "missing field `public_key`"},
      // A later entry or member mends an earlier fault, and spoils an earlier good value.
      {manifest_text(R"({"a.bin":5,"a.bin":)" + entry + "}"), ""},
      {manifest_text(R"({"a.bin":)" + entry + R"(,"a.bin":5})"),
       legacy + "invalid type: integer `5`, expected struct ManifestFile"},
      {"{" + members + R"(,"schema":"1","schema":1})", ""},
      {"{" + members + R"(,"files":{"b":)" + entry + "}}", "", "b"},
      // Bare members before or after "manifest" are not read, whatever they hold.
      {R"({"schema":"x","files":5,"manifest":)" + bare + "}", ""},
      {R"({"manifest":)" + bare + R"(,"files":{"c":5},"app_id":1})", ""},
      {"{" + members + R"(,"manifest":5})",
       envelope + "invalid type: integer `5`, expected struct Manifest"},
      {R"({"signature":)" + sig + R"(,"manifest":)" + bare + "}", "", "a.bin", true},
      {R"({"signature":)" + sig + R"(,"signature":null,"manifest":)" + bare + "}", ""},
      {"{" + members + R"(,"signature":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = parse_manifest(c.body);
    expect_same_in_pieces(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      // The expected text joins the message and the first cause with ": ".
      EXPECT_EQ(result.error().message() + ": " + result.error().causes().at(0), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    std::string keys;
    for (const auto& [key, file] : result->manifest->files) keys += key;
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(result->signature.has_value(), c.signed_);
  }
}

// `validate_manifest` stops at the first fault: schema, then app_id, then channel, then each file
// in key order.
TEST(ValidateManifest, ReportsTheFirstFaultInOrder) {
  const auto entry = [](std::string sha) { return ManifestFile{1, std::move(sha), false}; };
  // The fields are, in order: schema, app_id, channel, version, created_unix, files. An empty
  // version is allowed.
  Manifest good{1, "game", "live", "", 0, {{"a.bin", entry(kZeros)}}};
  ASSERT_TRUE(validate_manifest(good));
  Manifest empty_files = good;
  empty_files.files.clear();
  ASSERT_TRUE(validate_manifest(empty_files));
  Manifest padded = good;
  padded.app_id = " g ";
  padded.channel = "\xE2\x80\x8B";  // U+200B is not White_Space
  ASSERT_TRUE(validate_manifest(padded));

  struct Case {
    std::string name;
    Manifest manifest;
    std::string message;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, auto change, std::string message) {
    Manifest m = good;
    change(m);
    cases.push_back({std::move(name), std::move(m), std::move(message)});
  };
  add(
      "schema 2 before blank app_id", [](Manifest& m) { m.schema = 2, m.app_id = ""; },
      "unsupported manifest schema 2; expected 1");
  add(
      "spaces", [](Manifest& m) { m.app_id = "   "; }, "manifest app_id is empty");
  add(
      "no-break space", [](Manifest& m) { m.app_id = "\xC2\xA0"; }, "manifest app_id is empty");
  add(
      "mixed white space",
      [](Manifest& m) { m.app_id = "\t\v\f\r\n\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE3\x80\x80"; },
      "manifest app_id is empty");
  add(
      "channel", [](Manifest& m) { m.channel = "\xE2\x80\xA8"; }, "manifest channel is empty");
  add(
      "63 digits", [&](Manifest& m) { m.files["a.bin"].sha256 = kZeros.substr(1); },
      "file a.bin has invalid sha256 " + kZeros.substr(1));
  add(
      "65 digits", [&](Manifest& m) { m.files["a.bin"].sha256 = kZeros + "0"; },
      "file a.bin has invalid sha256 " + kZeros + "0");
  add(
      "a g", [&](Manifest& m) { m.files["a.bin"].sha256 = "g" + kZeros.substr(1); },
      "file a.bin has invalid sha256 g" + kZeros.substr(1));
  // "B" (0x42) sorts before "b" (0x62), so B's fault is reported although it was added second.
  add(
      "first file in key order",
      [&](Manifest& m) {
        m.files["b"] = entry("x");
        m.files["B"] = entry("y");
      },
      "file B has invalid sha256 y");
  // For each key, the path is checked before its digest, so the path fault comes out.
  add(
      "path before hash", [&](Manifest& m) { m.files["../a"] = entry("x"); },
      "unsafe path component in ../a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_manifest(c.manifest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// `is_hex_digest` accepts this digest, so the plain message becomes the context and the lower-case
// rule becomes its single cause.
TEST(ValidateManifest, RefusesUpperCaseDigestsWithAReason) {
  // Upper case would never compare equal with the lowercase digests the patcher computes.
  const std::string upper = "ABCDEF" + kZeros.substr(6);
  Manifest m{1, "game", "live", "", 0, {{"a.bin", {1, upper, false}}}};
  auto result = validate_manifest(m);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "file a.bin has invalid sha256 " + upper);
  EXPECT_EQ(result.error().causes(),
            std::vector<std::string>{"hexadecimal digits of a sha256 must be lower case"});
}

// All cases use `NameRules::kPosix`, so only slashes, backslashes and dot segments, not letter
// case, can make two keys name one file.
TEST(ValidateManifest, RefusesKeysThatCanNeverSettle) {
  const std::string state_key = std::string(kStateDirName) + "/" + kStateFileName;
  const std::string state = " collides with the install state file";
  struct Case {
    std::vector<std::string> keys;
    std::string message;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {{"d/x.bin", "d\\x.bin"}, "files d/x.bin and d\\x.bin name the same file"},
      {{"a/b", "a//b"}, "files a//b and a/b name the same file"},
      {{"a/b", "a/./b"}, "files a/./b and a/b name the same file"},
      {{"a\\b", "a/b/"}, "files a/b/ and a\\b name the same file"},
      {{"a", "a/."}, "files a and a/. name the same file"},
      // Two written-differently keys, neither in the normal form; the first pair is named.
      {{"z\\y", "z//y", "c\\d", "c/d/"}, "files c/d/ and c\\d name the same file"},
      {{state_key}, "file " + state_key + state},
      {{".vantae-patch\\state.json"}, "file .vantae-patch\\state.json" + state},
      {{".vantae-patch//./state.json", "a"}, "file .vantae-patch//./state.json" + state},
      {{".vantae-patch\\lock"}, "file .vantae-patch\\lock collides with the install lock file"},
      // The reserved key comes first in key order, before its other spelling.
      {{state_key, ".vantae-patch\\state.json"}, "file " + state_key + state},
      // A file that is also a folder of another key's file, however either is written.
      {{"a", "a/b"}, "file a is also a folder on the path of file a/b"},
      {{"a", "a-b", "a.c", "a/b/c"}, "file a is also a folder on the path of file a/b/c"},
      {{"a/b", "a/b/c/d"}, "file a/b is also a folder on the path of file a/b/c/d"},
      {{"a\\b", "a/b/c"}, "file a\\b is also a folder on the path of file a/b/c"},
      {{"a", "a\\b"}, "file a is also a folder on the path of file a\\b"},
      {{"a/./b", "a//b/c"}, "file a/./b is also a folder on the path of file a//b/c"},
      {{"x/y", "x/y/z", "x\\q", "x\\q/r"}, "file x/y is also a folder on the path of file x/y/z"},
      // Keys that name no file: the install would make a folder of them, never a file.
      {{"a/"}, "file a/ names a folder, not a file"},
      {{"a\\"}, "file a\\ names a folder, not a file"},
      {{"a/."}, "file a/. names a folder, not a file"},
      {{"a/b/./"}, "file a/b/./ names a folder, not a file"},
      {{"a/", "a/b"}, "file a/ names a folder, not a file"},
      {{"a/-x", "a/."}, "file a/. names a folder, not a file"},
      // Each of these is refused above for the other reason, found first.
      {{"a", "a/."}, "files a and a/. name the same file"},
      {{"a/b", "a/b/", "b"}, "files a/b and a/b/ name the same file"},
      // Keys that are only refused by the disk, or name other files, stay accepted.
      {{"a", "ab/c", "a.b/c", "a-/c", "b/a"}, ""},
      {{"a.", "a..b", "a/.b", "a/..b"}, ""},
      {{"d/x.bin", "D/x.bin", "d/x.bin.", "d/x.bin.y/z"}, ""},
      {{".vantae-patch/state.json.tmp", ".vantae-patch/other.json"}, ""},
      {{"sub/.vantae-patch/state.json"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.front());
    Manifest m{1, "game", "live", "", 0, {}};
    for (const auto& key : c.keys) m.files[key] = ManifestFile{1, kZeros, false};
    // Validation runs under POSIX name rules, so these results do not depend on the host.
    auto result = validate_manifest(m, NameRules::kPosix);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }

  // Through the parse as well, before anything is fetched.
  auto parsed = parse_manifest(manifest_text(R"({"d/x.bin":{"size":1,"sha256":")" + kZeros +
                                             R"(","executable":false},"d\\x.bin":{"size":2,)"
                                             R"("sha256":")" +
                                             kZeros + R"(","executable":true}})"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "files d/x.bin and d\\x.bin name the same file");
  EXPECT_TRUE(parsed.error().causes().empty());
}

// Sizes are added in key order. "f0", "f1" and so on sort in index order here because there are
// fewer than ten.
TEST(ValidateManifest, RefusesSizesThatAddUpPastTheLargestCount) {
  constexpr std::uint64_t kMax = 18446744073709551615u;
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  const std::string overflow = "manifest file sizes add up to more than 18446744073709551615 bytes";
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::string message;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {{kHalf, kHalf}, overflow},      {{kMax, 1}, overflow}, {{1, kMax, 0}, overflow},
      {{kMax - 2, 1, 1, 1}, overflow}, {{kMax}, ""},          {{kMax, 0, 0}, ""},
      {{kHalf, kHalf - 1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    Manifest m{1, "game", "live", "", 0, {}};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      m.files["f" + std::to_string(i)] = ManifestFile{c.sizes[i], kZeros, false};
    }
    auto result = validate_manifest(m);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// State and lock files placed inside the install folder give keys, and any manifest key that names
// the same file under the host's rules is refused.
TEST(ValidateStateFolderKeys, RefusesTheKeysOfTheStateAndLockFilesInsideTheInstallFolder) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path install = dir / "game";
  fs::create_directories(install);
#ifndef _WIN32  // Wine cannot create a folder link
  fs::create_directory_symlink(install, dir / "alias");
#endif
  Manifest m{1, "game", "live", "", 0, {}};
  // These keys are visited in this byte order: "a.bin", "cfg\\state.json", "lock", "state.json".
  for (const char* key : {"a.bin", "cfg\\state.json", "lock", "state.json"}) {
    m.files[key] = ManifestFile{1, kZeros, false};
  }
  const std::string refused = "file cfg\\state.json collides with the install state file";
  const std::string lock = "file lock collides with the install lock file";
  struct Case {
    fs::path state_folder;
    std::string message;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {install / "cfg", refused},
      {install / "cfg/.", refused},
      {dir / "game/../game/cfg", refused},
#ifndef _WIN32
      {dir / "alias/cfg", refused},
#endif
      // --state-dir . : the key "lock" would replace the held lock file.
      {install, lock},
      {install / ".", lock},
      {install / ".vantae-patch", ""},
      {install / "other", ""},
      {dir.path(), ""},
      {dir / "cfg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_folder);
    auto result = validate_state_folder_keys(
        m, state_folder_keys(install, c.state_folder / "state.json", c.state_folder / "lock"));
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

// Every case runs under Windows rules. Those that fail only through letter case, or that collide
// only with the reserved key in another case, are first shown to pass under POSIX rules.
TEST(ValidateManifest, UnderWindowsRulesKeysDifferingInLetterCaseNameOneFile) {
  const std::string same = " name the same file";
  const std::string any_case = same + " on a file system that ignores letter case";
  const struct {
    std::vector<std::string> keys;
    std::string windows;  // empty when accepted
  } cases[] = {
      {{"data/x.pak", "Data/x.pak"}, "files Data/x.pak and data/x.pak" + any_case},
      {{"a/\u00e9.bin", "A/\u00c9.BIN"}, "files A/\u00c9.BIN and a/\u00e9.bin" + any_case},
      {{"\u044f", "\u042f"}, "files \u042f and \u044f" + any_case},
      {{"d\\X", "D/x"}, "files D/x and d\\X" + any_case},
      {{"a/b", "a//b"}, "files a//b and a/b" + same},  // not a letter-case matter
      {{".VANTAE-PATCH/State.json"},
       "file .VANTAE-PATCH/State.json collides with the install state file"},
      {{"A", "a/b"},
       "file A is also a folder on the path of file a/b" + any_case.substr(same.size())},
      {{"Data/x", "data/x/y"},
       "file Data/x is also a folder on the path of file data/x/y" + any_case.substr(same.size())},
      {{"\u0131", "I", "\u017f", "S"}, ""},
      {{"a", "b", "ab"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.front());
    Manifest m{1, "game", "live", "", 0, {}};
    for (const auto& key : c.keys) m.files[key] = ManifestFile{1, kZeros, false};
    if (c.windows.find(any_case) != std::string::npos ||
        c.windows.find("VANTAE") != std::string::npos) {
      EXPECT_TRUE(validate_manifest(m, NameRules::kPosix));
    }
    auto result = validate_manifest(m, NameRules::kWindows);
    if (c.windows.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.windows);
    }
  }
}

}  // namespace
}  // namespace vantae
