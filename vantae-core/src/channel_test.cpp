/*
 * Any run of trailing slashes is dropped before the path is added, other characters pass through
 * unescaped, and a server made only of slashes leaves an empty base.
 */
#include "vantae/channel.h"

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(ChannelUrls, JoinOntoTheServerWithoutItsTrailingSlashes) {
  EXPECT_EQ(channel_manifest_url("https://h", "live"), "https://h/channels/live.json");
  EXPECT_EQ(channel_manifest_url("https://h///", "live"), "https://h/channels/live.json");
  EXPECT_EQ(channel_manifest_url("https://h/p\\ ", "a b"), "https://h/p\\ /channels/a b.json");
  EXPECT_EQ(blob_url("http://127.0.0.1:8080/cdn/", "ab12"), "http://127.0.0.1:8080/cdn/blobs/ab12");
  EXPECT_EQ(server_base("///"), "");
}

}  // namespace
}  // namespace vantae
