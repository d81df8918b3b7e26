/*
 * Fills a default platform::HttpRequest with the URL and the patcher's fixed connect, redirect and
 * stall limits.
 */
#include "patcher_request.h"

#include <utility>

namespace vantae {

platform::HttpRequest patcher_request(std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(30);
  request.max_redirects = 4;
  request.low_speed_limit = kStallLimit;
  return request;
}

}  // namespace vantae
