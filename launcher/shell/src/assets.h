#pragma once

// Serving the embedded page files: decompression, content types and request paths.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/descriptor.h"
#include "vantae/error.h"

namespace shell {

/// Decompresses one brotli stream. Fails on a corrupt or truncated stream.
vantae::Result<std::string> decompress_brotli(std::span<const std::uint8_t> compressed);

/// The content type under which a file with `path` is served ("text/html; charset=utf-8").
std::string_view mime_type_for_path(std::string_view path);

/// The asset path that a request for `uri_path` asks for: "" and "/" mean "/index.html",
/// percent escapes are decoded, and a query or fragment is dropped.
std::string asset_path_for_request(std::string_view uri_path);

/// What the shell answers to one request for an embedded asset.
struct AssetResponse {
  int status = 200;
  const char* reason = "OK";
  std::string body;
  std::string_view content_type;
};

/// The answer to a request for the asset `path`, decompressed; nothing for `path` means a
/// request that is not for the app's origin, named `request` in its 404 answer.
AssetResponse answer_asset_request(const EmbeddedAssets& assets,
                                   const std::optional<std::string>& path,
                                   std::string_view request);

}  // namespace shell
