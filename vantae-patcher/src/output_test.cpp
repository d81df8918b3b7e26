/*
 * Platform-independent tests of the JSON event lines: each kind's compact, byte-ordered form,
 * which characters are escaped, that the hand-built progress line matches the generic one, and
 * that text which is not UTF-8 is refused.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantae {
namespace {

// A failed serialization is recorded by EXPECT_TRUE but returns an empty string, so the comparison
// that follows still runs and shows the difference.
std::string serialized(const PatchEvent& event) {
  const auto line = serialize_event(event);
  EXPECT_TRUE(line.has_value());
  return line.value_or("");
}

TEST(SerializeEvent, EveryKindCompactWithMembersInByteOrder) {
  // The largest uint64 must print as the full integer 18446744073709551615.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // In byte order, "B" (0x42) comes before "_" (0x5F), which comes before lowercase letters, as
  // the last case checks.
  const std::vector<std::pair<PatchEvent, std::string>> cases = {
      {message_event("ok       a.txt"), R"({"line":"ok       a.txt","type":"message"})"},
      {to_event(ManifestEvent{"app", 2, "live", kMax, 0, "1.0"}),
       R"({"app_id":"app","changed_files":2,"channel":"live","total_bytes":18446744073709551615,)"
       R"("total_files":0,"type":"manifest","version":"1.0"})"},
      {to_event(FileStartEvent{"d/f.bin", "ABCdef", 0}),
       R"({"path":"d/f.bin","sha256":"ABCdef","size":0,"type":"file_start"})"},
      {to_event(ProgressEvent{5, 10, "f", kMax, 7}),
       R"({"file_downloaded":5,"file_size":10,"path":"f","total_bytes":18446744073709551615,)"
       R"("total_downloaded":7,"type":"progress"})"},
      {to_event(FileDoneEvent{"f", 10, 20, 10}),
       R"({"path":"f","size":10,"total_bytes":20,"total_downloaded":10,"type":"file_done"})"},
      {to_event(CompleteEvent{3, "beta", 30, "2.0"}),
       R"({"changed_files":3,"channel":"beta","total_bytes":30,"type":"complete","version":"2.0"})"},
      // Members come out sorted whatever order they were built in.
      {PatchEvent{{"type", "x"}, {"b", 1u}, {"a", 2u}, {"_", 3u}, {"B", 4u}},
       R"({"B":4,"_":3,"a":2,"b":1,"type":"x"})"},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(serialized(event), expected);
}

TEST(SerializeEvent, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::string key = std::string("q\"b\\t\tn\nr\rf\fb\bz") + '\0' +
                          "\x01\x1f\x7f/\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae";
  const std::string escaped =
      "q\\\"b\\\\t\\tn\\nr\\rf\\fb\\bz\\u0000\\u0001\\u001f\x7f/"
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae";
  EXPECT_EQ(serialized(message_event(key)), R"({"line":")" + escaped + R"(","type":"message"})");
  EXPECT_EQ(serialized(to_event(FileStartEvent{key, "h", 1})),
            R"({"path":")" + escaped + R"(","sha256":"h","size":1,"type":"file_start"})");
}

TEST(SerializeEvent, DirectProgressFormMatchesTheGenericOne) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The paths cover empty text, every escaped kind, an embedded NUL kept by the six-byte
  // constructor, and multi-byte UTF-8.
  const std::vector<std::string> paths = {"", "a/b.bin", "q\"b\\\t\n\r\f\b\x01\x1f\x7f/",
                                          std::string("nul\0in", 6), "\xc3\xa9\xf0\x9f\x8e\xae"};
  for (const std::string& path : paths) {
    const ProgressEvent event{0, kMax, path, kMax, 1};
    const auto direct = serialize_progress(event);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, serialized(to_event(event)));
  }
  // Text that is not valid UTF-8 falls back to serialize_event, whose strict handler fails, so the
  // direct form fails as well.
  EXPECT_FALSE(serialize_progress(ProgressEvent{0, 0, "\xe2\x82", 0, 0}).has_value());
}

TEST(SerializeEvent, TextThatIsNotUtf8IsAnError) {
  EXPECT_FALSE(serialize_event(message_event("bad \xff name")).has_value());
}

}  // namespace
}  // namespace vantae
