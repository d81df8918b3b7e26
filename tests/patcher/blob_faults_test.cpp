// Blob downloads against a server that misbehaves in the ways real servers and networks do.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_server.h"
#include "harness.h"

namespace vantae::e2e {
namespace {

using testing::FaultRoute;
using ::testing::HasSubstr;

// Size of the one blob in every case; the expected messages spell out 300000 and 200000 as
// literals, so changing this means changing those strings too.
constexpr std::size_t kSize = 300000;
// Manifest key of the single file, which is also the path under the install folder where the blob
// lands.
const char* const kKey = "pak/data.bin";

// One server misbehaviour and what a single run against it must leave behind: exit status, a
// message, the part file's length and what a later sound run requests.
struct Case {
  const char* name;
  std::size_t part_before;  // bytes of a partial part file left by an earlier run; 0: none
  FaultRoute route;
  // Exit status the run must end with; 0 also makes the test read `wanted` from standard output
  // and require the installed target.
  int status;
  std::string wanted;  // in standard error on failure, in standard output on success
  std::optional<std::size_t> part_after;   // length of the part file after the run; nullopt: absent
  std::optional<std::size_t> resume_from;  // a next run against a sound server asks for this Range
                                           // (0: for none, a fresh start)
};

// Parameterised over the Case values below; each instance gets its own server and install folder.
class BlobFaults : public ::testing::TestWithParam<Case> {};

// Publishes a manifest with one file, serves its blob through the case's route and optionally
// seeds a part file. It then runs once and checks the result, and for some cases runs again
// against a sound server to see which Range is asked for.
TEST_P(BlobFaults, Run) {
  const Case& c = GetParam();
  const std::string data = content(kSize, 7);
  const std::string sha = testing::sha256_hex(data);
  Manifest m = Channel::manifest("1");
  m.files[kKey] = ManifestFile{kSize, sha, false};
  auto document = testing::manifest_document(m, nullptr);
  ASSERT_TRUE(document);

  testing::FaultServer server;
  server.set("/channels/live.json", {.body = *document});
  // A route that sets neither a body nor a status serves the whole blob, so cases name only what
  // differs; {.redirects = 4} gets the blob as its body, while {.status = 404} keeps an empty one.
  FaultRoute route = c.route;
  if (route.body.empty() && route.status == 0) route.body = data;
  // Blobs are addressed by their content hash, so the path is fixed by the data.
  const std::string blob_path = "/blobs/" + sha;
  const std::string blob_url = server.url() + blob_path;
  server.set(blob_path, route);

  testing::TempDir dir;
  const fs::path target = dir / "game" / kKey;
  // The part file's path depends on the target and the hash, so the file seeded here is the one
  // the patcher resumes from.
  const fs::path part = part_path(target, sha);
  // The seed is a true prefix of the blob, so a resume is valid; in IgnoresRange the server still
  // answers with the whole body and the patcher must restart.
  if (c.part_before > 0) write_file(part, data.substr(0, c.part_before));

  auto result = run_patcher(patch_args(dir / "game", server.url(), std::nullopt));
  EXPECT_EQ(result.status, c.status) << result.err;
  // "{url}" becomes "download " plus the blob URL, which exists only once the server runs.
  const std::string wanted = c.wanted == "{url}" ? "download " + blob_url : c.wanted;
  EXPECT_THAT(c.status == 0 ? result.out : result.err, HasSubstr(wanted));
  // Whatever the run left must be a prefix of the blob; in ConnectionDropped the cut at 100000
  // leaves exactly data[0, 100000).
  if (c.part_after) {
    ASSERT_TRUE(fs::exists(part));
    const auto bytes = read_file(part);
    EXPECT_EQ(bytes->size(), *c.part_after);
    EXPECT_EQ(*bytes, data.substr(0, bytes->size())) << "the part file holds a prefix of the blob";
  } else {
    EXPECT_FALSE(fs::exists(part));
  }
  // A failed run never leaves a partial target, only possibly a part file.
  if (c.status == 0) {
    EXPECT_EQ(read_file(target), data);
  } else {
    EXPECT_FALSE(fs::exists(target));
  }

  if (c.resume_from) {
    // The sound route honours Range by default and serves the true blob.
    server.set(blob_path, {.body = data});
    // Requests are counted before the second run so only that run's requests are examined below.
    const auto before = server.requests().size();
    auto next = run_patcher(patch_args(dir / "game", server.url(), std::nullopt));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_file(target), data);
    const auto requests = server.requests();
    std::vector<std::string> ranges;
    for (std::size_t i = before; i < requests.size(); ++i) {
      // Only blob requests count; manifest fetches would add entries with no Range.
      if (requests[i].path == blob_path) ranges.push_back(requests[i].range);
    }
    // In MoreBytesThanTheBlob the first run keeps exactly 300000 bytes, so the next run installs
    // them without any request.
    if (*c.resume_from == kSize) {
      EXPECT_TRUE(ranges.empty()) << "a complete part file needs no request";
    } else if (*c.resume_from == 0) {
      EXPECT_EQ(ranges, std::vector<std::string>{""}) << "a fresh start asks for no Range";
    } else {
      EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(*c.resume_from) + "-"});
    }
  }
}

// Same length as the blob but other bytes, so the size check passes and only the hash check can
// fail.
std::string other_bytes() { return content(kSize, 8); }
// The true blob followed by 5000 extra bytes; the run keeps the first 300000 in the part file and
// then fails.
std::string with_extra() { return content(kSize, 7) + std::string(5000, 'x'); }

// FourRedirects succeeds and FiveRedirects fails, which pins the redirect limit between them; the
// last argument names each test after Case::name.
INSTANTIATE_TEST_SUITE_P(
    Server, BlobFaults,
    ::testing::Values(
        Case{"IgnoresRange",
             1000,
             {.honour_range = false},
             0,
             "resume   server ignored Range; restarting download\n"
             "downloaded 300000 bytes (300000 this run)",
             std::nullopt,
             std::nullopt},
        Case{"PartialAnswerWithoutRange",
             0,
             {.partial_without_range = true},
             0,
             "downloaded 300000 bytes (300000 this run)",
             std::nullopt,
             std::nullopt},
        Case{"RangeNotSatisfiable", 1000, {.status = 416}, 1, "status code 416", std::nullopt, 0},
        Case{"NotFound", 0, {.status = 404}, 1, "{url}", std::nullopt, std::nullopt},
        Case{"NoContent", 0, {.status = 204}, 1, "returned HTTP 204", std::nullopt, std::nullopt},
        Case{"FourRedirects",
             0,
             {.redirects = 4},
             0,
             "downloaded 300000 bytes",
             std::nullopt,
             std::nullopt},
        Case{"FiveRedirects",
             0,
             {.redirects = 5},
             1,
             "Too Many Redirects",
             std::nullopt,
             std::nullopt},
        Case{"ConnectionDropped", 0, {.cut_after = 100000}, 1, "{url}", 100000, 100000},
        Case{"BodyEndsEarly",
             0,
             {.body = content(kSize, 7).substr(0, 200000)},
             1,
             "downloaded 200000 bytes for pak/data.bin, expected 300000",
             200000,
             200000},
        Case{"WrongBytesOfTheRightLength",
             0,
             {.body = other_bytes()},
             1,
             "but hash was " + testing::sha256_hex(other_bytes()),
             std::nullopt,
             std::nullopt},
        Case{"MoreBytesThanTheBlob",
             0,
             {.body = with_extra()},
             1,
             "body is longer than the expected 300000 bytes",
             kSize,
             kSize},
        Case{"GzipBody",
             0,
             {.gzip = true},
             0,
             "downloaded 300000 bytes (300000 this run)",
             std::nullopt,
             std::nullopt},
        Case{"GzipBodyLongerThanTheBlob",
             0,
             {.body = with_extra(), .gzip = true},
             1,
             "body is longer than the expected 300000 bytes",
             kSize,
             kSize}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The body that ends early also shows its own line before the size check fails.
TEST(BlobFaultsOutput, ShortBodyReportsWhatArrivedAndResumedCountsIncludeThePart) {
  const std::string data = content(kSize, 9);
  const std::string sha = testing::sha256_hex(data);
  Manifest m = Channel::manifest("1");
  m.files[kKey] = ManifestFile{kSize, sha, false};
  testing::FaultServer server;
  server.set("/channels/live.json", {.body = *testing::manifest_document(m, nullptr)});
  // Only the first 1000 bytes are served and Range is ignored, so the run fails on the size check
  // after reporting what arrived.
  server.set("/blobs/" + sha, {.body = data.substr(0, 1000), .honour_range = false});
  testing::TempDir dir;

  auto first =
      run_patcher(patch_args(dir / "game", server.url(), std::nullopt, {"--json-progress"}));
  EXPECT_EQ(first.status, 1);
  // The progress line is printed as a JSON message before the failure, and it reports the 1000
  // bytes that did arrive.
  EXPECT_THAT(first.out, HasSubstr("\"line\":\"downloaded 1000 bytes (1000 this run)\""));

  // The server now ignores Range: the 1000 bytes already there are discarded, not counted.
  server.set("/blobs/" + sha, {.body = data, .honour_range = false});
  auto second =
      run_patcher(patch_args(dir / "game", server.url(), std::nullopt, {"--json-progress"}));
  ASSERT_EQ(second.status, 0) << second.err;
  // With one file, the run-wide total and the file's own count move together from the first event.
  // The last total is the whole blob, 300000, not 301000, because the discarded 1000 bytes are not
  // counted.
  const auto progress = second.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["total_downloaded"], progress.front()["file_downloaded"]);
  EXPECT_EQ(progress.back()["total_downloaded"], kSize);
}

// Only a 200 answer carries a manifest: any other fails on its status, body unread; a body cut
// after a 200 head fails with the transfer's own error, without the "download" context.
TEST(ManifestFaults, AnswerOtherThan200FailsOnItsStatus) {
  testing::FaultServer server;
  const std::string url = server.url() + "/channels/live.json";
  // One manifest-route fault and the exact beginning of the error it must produce.
  struct ManifestCase {
    FaultRoute route;
    std::string wanted;  // the start of standard error
  };
  // Three faults in order: 204 No Content, a 206 answer to a request without Range, and a 200 body
  // cut after 5 bytes.
  const std::vector<ManifestCase> cases = {
      {{.status = 204}, "Error: " + url + " returned HTTP 204\n"},
      {{.body = "{}", .partial_without_range = true}, "Error: " + url + " returned HTTP 206\n"},
      {{.body = "{\"manifest\": {}}", .cut_after = 5}, "Error: " + url + ": Network Error: "},
  };
  for (const ManifestCase& c : cases) {
    // Labels any failure below with the case's expected prefix, since the loop gives every case
    // the same source lines.
    SCOPED_TRACE(c.wanted);
    server.set("/channels/live.json", c.route);
    // A fresh install folder for each case, so nothing an earlier case left can change the
    // outcome.
    testing::TempDir dir;
    auto result = run_patcher(patch_args(dir / "game", server.url(), std::nullopt));
    EXPECT_EQ(result.status, 1);
    // Only the prefix is compared, since the text after "Network Error: " is not fixed by the
    // test.
    EXPECT_THAT(result.err, ::testing::StartsWith(c.wanted));
  }
}

}  // namespace
}  // namespace vantae::e2e
