/*
 * Tests the file helpers: SHA-256 of files sized around the read buffer, piecewise updates that
 * must match the whole digest, open failures, temporary names, atomic writes and their failures,
 * parent folder creation, and lossy UTF-8 for shown text. Fixture tests each work in a fresh
 * folder with prefix "fsutil-". Errors are checked through their context chain: the verb and shown
 * path first, then the system text.
 */
#include "vantae/fsutil.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os_error_expect.h"
#include "temp_dir.h"
#include "vantae/path_utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::expected_os_error;
using testing::kWinAccessDenied;
using testing::kWinFileNotFound;

// Gives byte-exact read and write helpers and a sorted listing of the test folder's top level.
class FsutilTest : public ::testing::Test {
 protected:
  // Binary mode keeps bytes exact, where text mode on Windows would turn "\n" into "\r\n".
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Reads the whole file; a missing file yields an empty string, since the stream just stays in a
  // failed state.
  static std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Sorted so the comparison does not depend on directory iteration order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      out.push_back(path_to_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_{"fsutil-"};
};

// Bytes 0, 1, ... 250, 0, 1, ...: a period that never lines up with the read buffer, so a read
// fed twice or cut short changes the digest.
std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The sizes are empty, exactly one buffer, and one byte past it. For 131072, update_from_file
// reads one full buffer and then gets 0. For 131073, it reads a full buffer, then 1 byte, then 0.
TEST_F(FsutilTest, HashesAroundTheBufferSize) {
  // Digests from `openssl dgst -sha256` of the same bytes.
  const struct {
    std::size_t size;
    const char* digest;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {131072, "feb1e4409d009e0ec502eaabe321f86b5197a881e9b765252ec8a75d6957596d"},
      {131073, "dd84db969f4ff2abb79c8c2fbc06e8d8e02c46d6481c958e057f7ad7a24c58a7"},
  };
  // Pins the size the cases are built around, so changing kHashBufferSize stops the build instead
  // of silently moving the boundary.
  static_assert(kHashBufferSize == 131072);
  for (const auto& c : cases) {
    const fs::path file = dir_ / ("f" + std::to_string(c.size));
    put(file, pattern_bytes(c.size));
    const auto digest = sha256_file(file);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, c.digest) << c.size << " bytes";
  }
}

// Update must carry state across calls. For example, cuts {1, 7, 4096, 65537} feed [0,1), [1,7),
// [7,4096), [4096,65537) and the tail of the 131073 bytes, which must give the digest of the
// whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string bytes = pattern_bytes(131073);
  const std::string whole = "dd84db969f4ff2abb79c8c2fbc06e8d8e02c46d6481c958e057f7ad7a24c58a7";
  // Cuts: none, an empty piece first, one byte past a buffer, many odd pieces.
  const std::vector<std::vector<std::size_t>> cuts = {{}, {0, 0}, {131072}, {1, 7, 4096, 65537}};
  for (const auto& at : cuts) {
    auto hash = Sha256::start();
    ASSERT_TRUE(hash);
    std::size_t from = 0;
    for (const std::size_t to : at) {
      // With cuts {0, 0}, both pieces are empty and must leave the state unchanged.
      hash->update(std::string_view(bytes).substr(from, to - from));
      from = to;
    }
    // The tail after the last cut, or the whole input when there are no cuts.
    hash->update(std::string_view(bytes).substr(from));
    EXPECT_EQ(hash->finish(), whole) << at.size() << " cuts";
  }
}

// Both fail at the open step, naming the path, with ENOENT or EISDIR on POSIX and the matching
// Windows code.
TEST_F(FsutilTest, HashFailsToOpenMissingFileOrFolder) {
  const auto missing = sha256_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().chain(), ElementsAre("open " + display_path(dir_ / "missing"),
                                                   expected_os_error(ENOENT, kWinFileNotFound)));

  const auto folder = sha256_file(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().chain(), ElementsAre("open " + display_path(dir_.path()),
                                                  expected_os_error(EISDIR, kWinAccessDenied)));
}

// "/g/name." ends with its dot, so the extension is the empty string; that still counts as text
// and gives "name..tmp".
TEST(AtomicTempPath, ReplacesTheExtension) {
  const struct {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/g/.vantae-patch/state.json", "/g/.vantae-patch/state.json.tmp"},
      {"/g/state", "/g/state.write.tmp"},
      {"state", "state.write.tmp"},
      {"/g/archive.tar.gz", "/g/archive.tar.gz.tmp"},
      {"/g/.profile", "/g/.profile.write.tmp"},  // a leading dot starts no extension
      {"/g/name.", "/g/name..tmp"},              // an empty extension is still one
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

// The missing folders are made, and the target's folder ends with exactly one entry. A later empty
// write still replaces the file instead of removing it.
TEST_F(FsutilTest, WriteAtomicCreatesFoldersAndLeavesOnlyTheTarget) {
  const fs::path target = dir_ / "game" / ".vantae-patch" / "state.json";
  ASSERT_TRUE(write_atomic(target, "{\"a\": 1}"));
  EXPECT_EQ(get(target), "{\"a\": 1}");
  EXPECT_THAT(names(), ElementsAre("game"));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  // Zero bytes over an existing file leave it empty.
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// The 10000-byte stale temporary file is truncated, so "new" carries no leftover bytes.
// "state.tmp" is not the temporary name of "state", so it stays.
TEST_F(FsutilTest, WriteAtomicReusesAStaleTemporaryFile) {
  put(dir_ / "state.tmp", "ignored");
  put(dir_ / "state.write.tmp", std::string(10000, 'x'));
  put(dir_ / "state", "old");
  ASSERT_TRUE(write_atomic(dir_ / "state", "new"));
  EXPECT_EQ(get(dir_ / "state"), "new");
  EXPECT_THAT(names(), ElementsAre("state", "state.tmp"));
}

// The rename fails, so the error names the target. The temporary file keeps the full content, and
// the folder's content is untouched.
TEST_F(FsutilTest, FailedRenameNamesTheTargetAndKeepsTheTemporaryFile) {
  // A folder that holds something cannot be replaced by a file.
  const fs::path target = dir_ / "state.json";
  fs::create_directory(target);
  put(target / "inside", "x");
  const auto written = write_atomic(target, "complete content");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().chain(), ElementsAre("replace " + display_path(target),
                                                   expected_os_error(EISDIR, kWinAccessDenied)));
  EXPECT_EQ(get(dir_ / "state.json.tmp"), "complete content");
  EXPECT_EQ(get(target / "inside"), "x");
}

// A regular file in the parent chain fails while creating the parent, and a folder at the
// temporary name fails at open; in neither case is the target made.
TEST_F(FsutilTest, WriteAtomicErrorsNameTheFailingPath) {
  put(dir_ / "file", "x");
  const auto parent_is_file = write_atomic(dir_ / "file" / "sub" / "state.json", "x");
  ASSERT_FALSE(parent_is_file);
  EXPECT_EQ(parent_is_file.error().message(), "create " + display_path(dir_ / "file" / "sub"));
  EXPECT_NE(parent_is_file.error().os_error(), 0);

  fs::create_directory(dir_ / "state.json.tmp");
  const auto temp_is_folder = write_atomic(dir_ / "state.json", "x");
  ASSERT_FALSE(temp_is_folder);
  EXPECT_THAT(temp_is_folder.error().chain(),
              ElementsAre("create " + display_path(dir_ / "state.json.tmp"),
                          expected_os_error(EISDIR, kWinAccessDenied)));
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
}

// Existing folders are accepted, and the file itself is never created.
TEST_F(FsutilTest, CreateParentDir) {
  EXPECT_TRUE(create_parent_dir("bare-name.part"));
  ASSERT_TRUE(create_parent_dir(dir_ / "a" / "b" / "c.part"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "c.part"));
  EXPECT_TRUE(create_parent_dir(dir_ / "a" / "b" / "c.part"));  // existing folders are fine

  put(dir_ / "f", "x");
  const auto under_file = create_parent_dir(dir_ / "f" / "c.part");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "create " + display_path(dir_ / "f"));
}

// A sequence cut short yields one replacement, while bytes that no valid sequence may hold are
// replaced one each, as the overlong, surrogate and above-U+10FFFF cases show.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
      {"a\xff_", "a\xef\xbf\xbd_"},
      {"\xe2\x82", "\xef\xbf\xbd"},                              // cut short: one mark
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(to_lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantae
