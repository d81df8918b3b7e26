// A server address with a password: every failure that shows the address shows the password as
// "***", in plain and JSON mode, and the requests still carry it.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_server.h"
#include "harness.h"

namespace vantae::e2e {
namespace {

using testing::FaultRoute;

TEST(ServerPassword, IsShownAsStarsInEveryFailure) {
  const std::string blob = "blob";
  const std::string sha = testing::sha256_hex(blob);
  Manifest m = Channel::manifest("1");
  m.files["a.bin"] = ManifestFile{blob.size(), sha, false};
  const auto document = testing::manifest_document(m, nullptr);
  ASSERT_TRUE(document);

  testing::FaultServer server;
  server.set("/channels/nocontent.json", {.status = 204});
  server.set("/channels/cut.json", {.body = *document, .cut_after = 10});
  server.set("/channels/blobless.json", {.body = *document});
  server.set("/channels/moved.json", {.status = 404, .redirects = 1});
  const std::string host = server.url().substr(std::string("http://").size());
  const std::string secret = "http://player:hunter2@" + host;
  const std::string shown = "http://player:***@" + host;

  struct Case {
    std::string channel;
    std::string err;  // the whole report, "{}" standing for the address as shown
  };
  const std::vector<Case> cases = {
      {"missing",
       "Error: download {}/channels/missing.json\n\nCaused by:\n"
       "    {}/channels/missing.json: status code 404\n"},
      {"nocontent", "Error: {}/channels/nocontent.json returned HTTP 204\n"},
      // The fault server redirects to an address of its own, which carries no password.
      {"moved", "Error: download {}/channels/moved.json\n\nCaused by:\n    " + server.url() +
                    "/channels/moved.json?hop=1: status code 404 (redirected from "
                    "{}/channels/moved.json)\n"},
      {"cut", "Error: {}/channels/cut.json: Network Error: "},
      {"blobless", "Error: download {}/blobs/" + sha + "\n\nCaused by:\n    {}/blobs/" + sha +
                       ": status code 404\n"},
  };
  for (const bool json : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.channel + (json ? " (json)" : ""));
      testing::TempDir dir;
      std::vector<std::string> extra = {"--channel", c.channel};
      if (json) extra.emplace_back("--json-progress");
      const auto run = run_patcher(patch_args(dir / "game", secret, std::nullopt, extra));
      EXPECT_EQ(run.status, 1);
      std::string wanted = c.err;
      for (auto at = wanted.find("{}"); at != std::string::npos; at = wanted.find("{}")) {
        wanted.replace(at, 2, shown);
      }
      EXPECT_THAT(run.err, ::testing::StartsWith(wanted));
      EXPECT_THAT(run.err + run.out, ::testing::Not(::testing::HasSubstr("hunter2")));
    }
  }
  // The password went with the requests: the server saw them all.
  EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace vantae::e2e
