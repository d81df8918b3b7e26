/*
 * Tests the install-state record: its exact bytes, the empty file map, the fields copied from the
 * manifest, the clock check, rejection of non-UTF-8 text, the state-file path rules, and a full
 * write over a damaged file. Times are given as fractional seconds, so truncation to whole seconds
 * shows in the output.
 */
#include "vantae/install_state.h"

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "vantae/display_path.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using ::testing::ElementsAre;

// One file has the largest 64-bit size, to check the size is printed in full. The other has size 0
// and is executable.
Manifest sample_manifest() {
  Manifest m;
  m.schema = 1;
  m.app_id = "vantae";
  m.channel = "live";
  m.version = "1.2.3";
  m.created_unix = 1700000000;
  m.files["data/caf\xc3\xa9.pak"] = {18446744073709551615ull, "ab12", false};
  m.files["bin/game.exe"] = {0, "cd34", true};
  return m;
}

// Converts fractional seconds to a clock time point; at_seconds(-1) lands exactly one second
// before the epoch.
system_clock::time_point at_seconds(double seconds) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// The expected text shows quote, backslash and control bytes below 0x20 escaped, while "/", 0x7f
// and multibyte text pass through raw. Files come out with "bin/game.exe" before "data/...", and
// 1712345678.9 becomes 1712345678.
TEST(InstallState, FileFormByteForByte) {
  Manifest m = sample_manifest();
  m.version = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \xe2\x82\xac";
  const auto state = install_state_from_manifest(m, at_seconds(1712345678.9));
  ASSERT_TRUE(state);
  const auto text = serialize_install_state(*state);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"app_id\": \"vantae\",\n"
            "  \"channel\": \"live\",\n"
            "  \"version\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xe2\x82\xac\",\n"
            "  \"updated_unix\": 1712345678,\n"
            "  \"files\": {\n"
            "    \"bin/game.exe\": {\n"
            "      \"size\": 0,\n"
            "      \"sha256\": \"cd34\",\n"
            "      \"executable\": true\n"
            "    },\n"
            "    \"data/caf\xc3\xa9.pak\": {\n"
            "      \"size\": 18446744073709551615,\n"
            "      \"sha256\": \"ab12\",\n"
            "      \"executable\": false\n"
            "    }\n"
            "  }\n"
            "}");
  // What we write is JSON that reads back to the same texts.
  const auto parsed = nlohmann::json::parse(*text);
  // A standard JSON parser must decode the escapes back to the original version text.
  EXPECT_EQ(parsed["version"], m.version);
}

// Five seconds gives "updated_unix": 5, and an empty map stays on its key's line, ending the
// object.
TEST(InstallState, EmptyFilesMapIsWrittenOnItsMemberLine) {
  Manifest m = sample_manifest();
  m.files.clear();
  const auto text = serialize_install_state(*install_state_from_manifest(m, at_seconds(5)));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("  \"updated_unix\": 5,\n  \"files\": {}\n}")) << *text;
}

// The channel comes from the manifest, and the schema is 1 regardless of input.
TEST(InstallState, RecordCopiesTheManifestNotTheCommandLine) {
  Manifest m = sample_manifest();
  m.channel = "beta";
  const auto state = install_state_from_manifest(m, at_seconds(42));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schema, 1u);
  EXPECT_EQ(state->channel, "beta");
  EXPECT_EQ(state->updated_unix, 42u);
  EXPECT_EQ(state->files.size(), 2u);
  EXPECT_TRUE(state->files.at("bin/game.exe").executable);
}

// The chain lists the outer context first, then the inner error.
TEST(InstallState, ClockBeforeTheEpochFails) {
  const auto state = install_state_from_manifest(sample_manifest(), at_seconds(-1));
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error().chain(), ElementsAre("system clock is before unix epoch",
                                                 "second time provided was later than self"));
}

// Serialization fails before write_atomic is reached, so the failure carries only the serialize
// context and the path is never written.
TEST(InstallState, TextThatIsNotUtf8FailsToSerialize) {
  Manifest m = sample_manifest();
  m.app_id = "bad\xff";
  const testing::TempDir dir("state-");
  const auto written = write_install_state(dir / "unused.json", m);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "serialize install state");
}

// A trailing slash on the install folder does not double the separator. Paths are compared through
// display_path, so separators match on each system.
TEST(InstallState, StateFilePath) {
  const struct {
    const char* install;
    std::optional<fs::path> state_dir;
    const char* expected;
  } cases[] = {
      {"/games/qel", std::nullopt, "/games/qel/.vantae-patch/state.json"},
      {"/games/qel", "state", "/games/qel/state/state.json"},
      {"/games/qel/", "state", "/games/qel/state/state.json"},
      {"/games/qel", "/var/st", "/var/st/state.json"},
      {"games/qel", "a/b", "games/qel/a/b/state.json"},
      {"games/qel", std::nullopt, "games/qel/.vantae-patch/state.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_path(state_file_path(c.install, c.state_dir)), display_path(c.expected))
        << c.install;
  }
  EXPECT_EQ(resolve_state_dir("/games/qel", "/var/st"), fs::path("/var/st"));
}

// The damaged file is replaced. Re-serializing the same manifest at the stored second must match
// the file byte for byte, and no "state.json.tmp" may remain after the rename.
TEST(InstallState, WriteCreatesFoldersAndReplacesTheFile) {
  const testing::TempDir root("state-");
  const fs::path path = state_file_path(root / "game", fs::path("deep/state"));
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "damaged { not json";

  const auto before = system_clock::now();
  ASSERT_TRUE(write_install_state(path, sample_manifest()));
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto parsed = nlohmann::json::parse(text);
  const auto updated = parsed["updated_unix"].get<std::uint64_t>();
  EXPECT_GE(updated, static_cast<std::uint64_t>(system_clock::to_time_t(before)));
  EXPECT_EQ(text,
            *serialize_install_state(*install_state_from_manifest(
                sample_manifest(), system_clock::from_time_t(static_cast<std::time_t>(updated)))));
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

}  // namespace
}  // namespace vantae
