#pragma once

// The rules of every request the patcher makes: the manifest fetch and the blob downloads.

#include <chrono>
#include <string>

#include "platform/http.h"

namespace vantae {

/// The stall limit of every patcher request: an average below 1 KiB a second over 60 seconds
/// ends it, so a server that trickles cannot hold a run for ever while a slow line still passes.
inline constexpr platform::HttpLowSpeedLimit kStallLimit{1024, std::chrono::seconds(60)};

/// A GET of `url` with a 30-second connect time-out, four redirects at most and the stall limit.
platform::HttpRequest patcher_request(std::string url);

}  // namespace vantae
