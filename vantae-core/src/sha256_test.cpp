/*
 * Checks SHA-256 of files and of in-memory pieces against fixed digests of a patterned byte
 * sequence, and checks the error chain when a path cannot be opened for hashing.
 */
#include "vantae/sha256.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_content.h"
#include "os_error_expect.h"
#include "temp_dir.h"
#include "vantae/display_path.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::expected_os_error;
using testing::kWinAccessDenied;
using testing::kWinFileNotFound;

class Sha256FileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"sha256-"};
};

// Bytes 0, 1, ... 250, 0, 1, ...: a period that never lines up with the read buffer, so a read
// fed twice or cut short changes the digest.
std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Sizes are empty, exactly one buffer, and one byte over, so the last case needs a second read
// holding a single byte.
TEST_F(Sha256FileTest, HashesAroundTheBufferSize) {
  // Digests from `openssl dgst -sha256` of the same bytes.
  const struct {
    std::size_t size;
    const char* digest;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {131072, "feb1e4409d009e0ec502eaabe321f86b5197a881e9b765252ec8a75d6957596d"},
      {131073, "dd84db969f4ff2abb79c8c2fbc06e8d8e02c46d6481c958e057f7ad7a24c58a7"},
  };
  // Ties the chosen sizes to the buffer size; if that constant changes, these cases no longer
  // straddle a read boundary.
  static_assert(kHashBufferSize == 131072);
  for (const auto& c : cases) {
    const fs::path file = dir_ / ("f" + std::to_string(c.size));
    testing::put_file_content(file, pattern_bytes(c.size));
    const auto digest = sha256_file(file);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, c.digest) << c.size << " bytes";
  }
}

// Each cut list gives the end offsets of the pieces fed before the remainder, and every split must
// reproduce the digest of the 131073-byte file in the test above.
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
      // The cut list {0, 0} feeds two empty pieces, which must leave the digest unchanged.
      hash->update(std::string_view(bytes).substr(from, to - from));
      from = to;
    }
    // The rest after the last cut, or the whole input when there are no cuts.
    hash->update(std::string_view(bytes).substr(from));
    EXPECT_EQ(hash->finish(), whole) << at.size() << " cuts";
  }
}

// The expected chain is the "open" context with the displayed path, then the OS error, which
// differs by platform; a folder fails already at open, with EISDIR on POSIX and access denied on
// Windows.
TEST_F(Sha256FileTest, HashFailsToOpenMissingFileOrFolder) {
  const auto missing = sha256_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().chain(), ElementsAre("open " + display_path(dir_ / "missing"),
                                                   expected_os_error(ENOENT, kWinFileNotFound)));

  const auto folder = sha256_file(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().chain(), ElementsAre("open " + display_path(dir_.path()),
                                                  expected_os_error(EISDIR, kWinAccessDenied)));
}

}  // namespace
}  // namespace vantae
