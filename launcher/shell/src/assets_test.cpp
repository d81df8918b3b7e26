/*
 * Tests the asset helpers with real brotli data made by the encoder. The compress helper feeds the
 * decompression tests, which cover output larger than one buffer, an empty stream and three kinds
 * of damaged input. Table-driven cases pin how request paths are normalized and how
 * answer_asset_request chooses between 200, 404 and 500 over a two-file table.
 */
#include "assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

// Starts at the encoder's upper bound for the output size; the encoder writes the real size back
// and the vector is shrunk to it.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  // EXPECT_TRUE rather than ASSERT_TRUE, since ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

TEST(DecompressBrotli, RoundTripsLargerThanOneOutputBuffer) {
  std::string text;
  // Each of the 50000 entries is at least two characters, so the text is at least 100000 bytes,
  // more than the 65536-byte output buffer, which forces several decode rounds.
  for (int i = 0; i < 50000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  std::vector<std::uint8_t> packed = compress(text);
  auto unpacked = decompress_brotli(packed);
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  EXPECT_EQ(*unpacked, text);
  // Even an empty text compresses to a valid stream that must decode to "".
  EXPECT_EQ(decompress_brotli(compress("")).value(), "");
}

TEST(DecompressBrotli, RefusesDamagedStreams) {
  std::string text(100000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('b' + i % 20);
  std::vector<std::uint8_t> packed = compress(text);

  // The first half of a valid stream: the decoder runs out of input before the end.
  std::vector<std::uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<std::uint8_t> trailing = packed;
  // A complete stream followed by one extra zero byte, which must be refused as trailing data.
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  for (const auto& [name, bytes] :
       {std::pair{"truncated", truncated}, {"trailing", trailing}, {"garbage", garbage}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decompress_brotli(bytes));
  }
}

TEST(AssetPathForRequest, MapsRequestPathsToTablePaths) {
  struct Case {
    const char* request;
    const char* path;
  };
  for (const Case& c : {Case{"", "/index.html"}, Case{"/", "/index.html"},
                        Case{"/styles.css", "/styles.css"}, Case{"index.html", "/index.html"},
                        Case{"/assets/background.png?v=2#top", "/assets/background.png"},
                        Case{"/a%20b%2Fc.js", "/a b/c.js"}, Case{"/bad%zz%4", "/bad%zz%4"}}) {
    EXPECT_EQ(asset_path_for_request(c.request), c.path) << c.request;
  }
}

TEST(AnswerAssetRequest, ServesTheTableAndNothingElse) {
  const std::vector<std::uint8_t> page = compress("<p>hi</p>");
  const std::vector<std::uint8_t> broken = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  // "/x.js" holds bytes that do not decode, to reach the 500 answer.
  const EmbeddedAsset files[] = {{"/index.html", page}, {"/x.js", broken}};
  const EmbeddedAssets assets{files, std::nullopt};

  AssetResponse found = answer_asset_request(assets, "/index.html", "/index.html");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, "<p>hi</p>");
  EXPECT_EQ(found.content_type, "text/html; charset=utf-8");

  struct Case {
    std::optional<std::string> path;
    const char* request;
    int status;
    const char* body_start;
  };
  // A missing key, a path that is absent (a request outside the app's origin) and a corrupt stored
  // file; each error answer is plain text.
  for (const Case& c : {Case{"/missing.js", "/missing.js", 404, "not found: /missing.js"},
                        Case{std::nullopt, "https://other.example/index.html", 404,
                             "not found: https://other.example/index.html"},
                        Case{"/x.js", "/x.js", 500, "/x.js: brotli stream is corrupt"}}) {
    AssetResponse answer = answer_asset_request(assets, c.path, c.request);
    EXPECT_EQ(answer.status, c.status) << c.request;
    EXPECT_TRUE(answer.body.starts_with(c.body_start)) << answer.body;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace shell
