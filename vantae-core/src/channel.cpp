#include "vantae/channel.h"

namespace vantae {

std::string_view server_base(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return server;
}

std::string channel_manifest_url(std::string_view server, std::string_view channel) {
  std::string url(server_base(server));
  url += "/channels/";
  url += channel;
  url += ".json";
  return url;
}

std::string blob_url(std::string_view server, std::string_view sha256) {
  std::string url(server_base(server));
  url += "/blobs/";
  url += sha256;
  return url;
}

}  // namespace vantae
