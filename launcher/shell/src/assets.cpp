/*
 * Turns a request for an embedded page file into a status, a body and a content type.
 * asset_path_for_request reduces a request path to the key that answer_asset_request looks up
 * through EmbeddedAssets::find. A stored file is kept brotli-compressed and decompressed again on
 * every request by decompress_brotli, which streams through one fixed 64 KiB buffer.
 * mime_type_for_path picks the content type from the key's suffix, and errors are answered as
 * plain text.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace shell {

vantae::Result<std::string> decompress_brotli(std::span<const std::uint8_t> compressed) {
  // The decoder is held with BrotliDecoderDestroyInstance as its deleter, so every return below
  // frees it.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return vantae::fail("brotli decoder could not be created");

  std::string out;
  // One 64 KiB buffer is reused for every round; a 150 KiB output, for example, takes three rounds
  // that end in NEEDS_MORE_OUTPUT, NEEDS_MORE_OUTPUT and SUCCESS.
  std::array<std::uint8_t, 64 * 1024> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends what this round wrote before the result is examined, because the final round that
    // returns SUCCESS may also have produced bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input left over after the end of the stream is refused rather than ignored.
        if (available_in != 0) return vantae::fail("brotli stream has trailing bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole input was handed over from the start, so a decoder that still wants input
        // means the stream stopped early.
        return vantae::fail("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return vantae::fail(std::string("brotli stream is corrupt: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string_view mime_type_for_path(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Entry& entry : kTypes) {
    // The strict size check keeps a name that is only the extension, such as ".js", from matching;
    // matching is case-sensitive, so "a.PNG" falls through to the default.
    if (path.size() > entry.extension.size() && path.ends_with(entry.extension)) {
      return entry.mime;
    }
  }
  return "application/octet-stream";
}

namespace {

// Returns -1 for anything that is not a hex digit, which makes the caller keep the escape
// literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string asset_path_for_request(std::string_view uri_path) {
  // find_first_of gives npos when there is no '?' or '#', and substr up to npos keeps the whole
  // path.
  uri_path = uri_path.substr(0, uri_path.find_first_of("?#"));
  std::string path;
  path.reserve(uri_path.size() + 1);
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    // An escape needs two more characters after '%': "/a%20b" becomes "/a b", while a trailing
    // "%4" or an invalid "%zz" is copied unchanged; decoded characters are not scanned again.
    if (uri_path[i] == '%' && i + 2 < uri_path.size()) {
      int high = hex_value(uri_path[i + 1]);
      int low = hex_value(uri_path[i + 2]);
      if (high >= 0 && low >= 0) {
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    path.push_back(uri_path[i]);
  }
  // A missing leading slash is added, so "index.html" becomes "/index.html" and "" becomes "/",
  // which the next line maps to "/index.html".
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  if (path == "/") path = "/index.html";
  return path;
}

AssetResponse answer_asset_request(const EmbeddedAssets& assets,
                                   const std::optional<std::string>& path,
                                   std::string_view request) {
  constexpr std::string_view kText = "text/plain; charset=utf-8";
  // An empty path skips the lookup and is answered as not found.
  const EmbeddedAsset* asset = path ? assets.find(*path) : nullptr;
  if (asset == nullptr) return {404, "Not Found", "not found: " + std::string(request), kText};
  vantae::Result<std::string> content = decompress_brotli(asset->brotli);
  if (!content) {
    // The error text names the asset path and the decompression failure, and like the 404 it is
    // served as plain text.
    return {500, "Internal Server Error", *path + ": " + content.error().message(), kText};
  }
  // The decompressed text is moved into the response, and the content type comes from the asset
  // path, not from the request.
  return {200, "OK", std::move(*content), mime_type_for_path(*path)};
}

}  // namespace shell
