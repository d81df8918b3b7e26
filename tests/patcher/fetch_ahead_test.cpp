// Runs whose blobs are fetched ahead of their turn: the output stays what a run that fetches one
// file at a time prints, byte for byte, failures included; the files after the current one are
// requested early; and a run of many files uses a few kept connections, not one per file.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download_queue.h"
#include "fault_server.h"
#include "harness.h"
#include "nginx_server.h"

namespace vantae::e2e {
namespace {

using testing::FaultRoute;

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Searching resumes past the inserted text, so a `to` that contains `from` is not rescanned;
  // replacing "a" with "aa" in "a" gives "aa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// One blob of the fixture: its content, its route and the part file an earlier run left.
struct Blob {
  // Manifest key, which is also the path under the install folder.
  std::string key;
  std::string bytes;
  std::optional<std::string> part;  // the part file's content before the run
  // False makes the blob's route ignore Range; serve ANDs it with the route's own flag, so either
  // side can switch Range off.
  bool honour_range = true;
};

// An unchanged file, a fresh download, a resumed one, one whose server ignores Range, a complete
// part file, an empty file, a part file longer than the blob and, last, a part file of the right
// length with the wrong bytes. Every blob fits one read, so the progress events do not depend on
// how the bytes arrive.
std::vector<Blob> mixed_fixture() {
  // Each piece is used both as a blob and as the source of its own part file, so the part's prefix
  // matches the blob exactly.
  const std::string resumed = content(3500, 2);
  const std::string restarted = content(2500, 3);
  const std::string complete = content(2000, 4);
  const std::string oversize = content(1500, 5);
  // Each entry forces one output line. c keeps 1000 of 3500, so "3500 bytes (2500 this run)". d's
  // 700 is dropped when Range is ignored, giving a 2500-byte restart. e already holds all 2000
  // bytes. g's 1600-byte part is longer than 1500 and is replaced by a fresh download. h holds
  // 1800 wrong bytes, is taken as complete and then fails its hash.
  return {
      {"b/fresh.bin", content(3000, 1), std::nullopt},
      {"c/resumed.bin", resumed, resumed.substr(0, 1000)},
      {"d/restarted.bin", restarted, restarted.substr(0, 700), false},
      {"e/complete.bin", complete, complete},
      {"f/empty.dat", "", std::nullopt},
      {"g/oversize.bin", oversize, oversize + std::string(100, 'x')},
      {"h/wrong.bin", content(1800, 6), content(1800, 7)},
  };
}

// Owns one fault server and one install folder per test; tests that loop clear install_ themselves
// before each round.
class FetchAhead : public ::testing::Test {
 protected:
  // Publishes `blobs` (and the installed file a/ok.txt) on the fault server and leaves their part
  // files in the install folder.
  void serve(const std::vector<Blob>& blobs, const std::vector<FaultRoute>& routes = {}) {
    // a/ok.txt is written with the exact bytes its entry names, so the run reports it as "ok" and
    // never requests it.
    Manifest m = Channel::manifest("7");
    m.files["a/ok.txt"] = ManifestFile{3, testing::sha256_hex("ok\n"), false};
    write_file(install_ / "a/ok.txt", "ok\n");
    // routes line up with blobs by index; blobs past the end of routes get a default route.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const Blob& blob = blobs[i];
      const std::string sha = testing::sha256_hex(blob.bytes);
      m.files[blob.key] = ManifestFile{blob.bytes.size(), sha, false};
      FaultRoute route = i < routes.size() ? routes[i] : FaultRoute{};
      // An empty route serves the blob's own bytes, as in the blob test above.
      if (route.body.empty() && route.status == 0) route.body = blob.bytes;
      route.honour_range = route.honour_range && blob.honour_range;
      // Blobs with equal bytes share one path, so a later blob's route replaces an earlier one's.
      server_.set("/blobs/" + sha, route);
      // The part file goes where the patcher looks for it, a path derived from the target and the
      // hash.
      if (blob.part) write_file(part_path(install_ / blob.key, sha), *blob.part);
    }
    // The manifest is set after the loop because it needs every entry; it is published unsigned,
    // hence the warning line in every expected output.
    server_.set("/channels/live.json", {.body = *testing::manifest_document(m, nullptr)});
  }

  // The server URL is replaced with "{server}" in both streams, so the expected texts below can be
  // fixed strings.
  PatcherRun run(bool json) {
    std::vector<std::string> extra;
    if (json) extra.push_back("--json-progress");
    PatcherRun result = run_patcher(patch_args(install_, server_.url(), std::nullopt, extra));
    result.out = replace_all(result.out, server_.url(), "{server}");
    result.err = replace_all(result.err, server_.url(), "{server}");
    return result;
  }

  // Looks through every request the server has seen since the fixture started, across all runs,
  // for the blob's hash path.
  bool requested(const std::string& bytes) const {
    const std::string path = "/blobs/" + testing::sha256_hex(bytes);
    for (const auto& request : server_.requests()) {
      if (request.path == path) return true;
    }
    return false;
  }

  testing::FaultServer server_;
  testing::TempDir dir_;
  fs::path install_ = dir_ / "game";
};

// Standard output of the first plain run on mixed_fixture; it stops after h/wrong.bin's resume
// line because its hash check then fails.
const char* const kMixedPlainFirst = R"out(warning: manifest is unsigned
ok       a/ok.txt
download b/fresh.bin
downloaded 3000 bytes (3000 this run)
download c/resumed.bin
downloaded 3500 bytes (2500 this run)
download d/restarted.bin
resume   server ignored Range; restarting download
downloaded 2500 bytes (2500 this run)
download e/complete.bin
resume   already have 2000 bytes
download f/empty.dat
downloaded 0 bytes (0 this run)
download g/oversize.bin
downloaded 1500 bytes (1500 this run)
download h/wrong.bin
resume   already have 1800 bytes
)out";
// By the second run every earlier file is in place and reported "ok"; only h/wrong.bin, whose bad
// part file is gone, is downloaded.
const char* const kMixedPlainSecond = R"out(warning: manifest is unsigned
ok       a/ok.txt
ok       b/fresh.bin
ok       c/resumed.bin
ok       d/restarted.bin
ok       e/complete.bin
ok       f/empty.dat
ok       g/oversize.bin
download h/wrong.bin
downloaded 1800 bytes (1800 this run)
patched 'live' to version '7' (1 changed files)
)out";
// total_bytes 14300 is 3000+3500+2500+2000+0+1500+1800, and a/ok.txt is not counted. Resumed bytes
// count toward the total, so c's first event shows 3000+1000 = 4000, and e adds its 2000 without
// any request.
const char* const kMixedJsonFirst = R"out({"line":"warning: manifest is unsigned","type":"message"}
{"line":"ok       a/ok.txt","type":"message"}
{"app_id":"vantae-test","changed_files":7,"channel":"live","total_bytes":14300,"total_files":8,"type":"manifest","version":"7"}
{"line":"download b/fresh.bin","type":"message"}
{"path":"b/fresh.bin","sha256":"b290d55ed1fd2c128f29dc794a6660b64ca39c8dfd1659ff6c4014af7a4a7101","size":3000,"type":"file_start"}
{"file_downloaded":3000,"file_size":3000,"path":"b/fresh.bin","total_bytes":14300,"total_downloaded":3000,"type":"progress"}
{"line":"downloaded 3000 bytes (3000 this run)","type":"message"}
{"path":"b/fresh.bin","size":3000,"total_bytes":14300,"total_downloaded":3000,"type":"file_done"}
{"line":"download c/resumed.bin","type":"message"}
{"path":"c/resumed.bin","sha256":"07e1518ad8a3df8a580ae701a1f60bb38af05680fa2944f8397b3923e4efbe89","size":3500,"type":"file_start"}
{"file_downloaded":1000,"file_size":3500,"path":"c/resumed.bin","total_bytes":14300,"total_downloaded":4000,"type":"progress"}
{"file_downloaded":3500,"file_size":3500,"path":"c/resumed.bin","total_bytes":14300,"total_downloaded":6500,"type":"progress"}
{"line":"downloaded 3500 bytes (2500 this run)","type":"message"}
{"path":"c/resumed.bin","size":3500,"total_bytes":14300,"total_downloaded":6500,"type":"file_done"}
{"line":"download d/restarted.bin","type":"message"}
{"path":"d/restarted.bin","sha256":"f2254d8b25f79890e2913bc7d21c319922f39fbf094d55667aa40f1f433801c4","size":2500,"type":"file_start"}
{"line":"resume   server ignored Range; restarting download","type":"message"}
{"file_downloaded":2500,"file_size":2500,"path":"d/restarted.bin","total_bytes":14300,"total_downloaded":9000,"type":"progress"}
{"line":"downloaded 2500 bytes (2500 this run)","type":"message"}
{"path":"d/restarted.bin","size":2500,"total_bytes":14300,"total_downloaded":9000,"type":"file_done"}
{"line":"download e/complete.bin","type":"message"}
{"path":"e/complete.bin","sha256":"3610196bc44b0f1f0a914d842aa22c2a6962165ab7870e308f4281e07def3d58","size":2000,"type":"file_start"}
{"line":"resume   already have 2000 bytes","type":"message"}
{"file_downloaded":2000,"file_size":2000,"path":"e/complete.bin","total_bytes":14300,"total_downloaded":11000,"type":"progress"}
{"path":"e/complete.bin","size":2000,"total_bytes":14300,"total_downloaded":11000,"type":"file_done"}
{"line":"download f/empty.dat","type":"message"}
{"path":"f/empty.dat","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0,"type":"file_start"}
{"line":"downloaded 0 bytes (0 this run)","type":"message"}
{"path":"f/empty.dat","size":0,"total_bytes":14300,"total_downloaded":11000,"type":"file_done"}
{"line":"download g/oversize.bin","type":"message"}
{"path":"g/oversize.bin","sha256":"d7c2eed27c10aa130de6c75b6f079d0ec2b180c8ae0440217795eb3aecfb0ce3","size":1500,"type":"file_start"}
{"file_downloaded":1500,"file_size":1500,"path":"g/oversize.bin","total_bytes":14300,"total_downloaded":12500,"type":"progress"}
{"line":"downloaded 1500 bytes (1500 this run)","type":"message"}
{"path":"g/oversize.bin","size":1500,"total_bytes":14300,"total_downloaded":12500,"type":"file_done"}
{"line":"download h/wrong.bin","type":"message"}
{"path":"h/wrong.bin","sha256":"f05e8f52af85ed25a9e444ce8da70b4de01fc641852a9a80761b3e9b456f6aab","size":1800,"type":"file_start"}
{"line":"resume   already have 1800 bytes","type":"message"}
{"file_downloaded":1800,"file_size":1800,"path":"h/wrong.bin","total_bytes":14300,"total_downloaded":14300,"type":"progress"}
)out";
// The manifest event comes after the "ok" lines and counts only h's 1800 bytes; a successful run
// ends with a "complete" event before its final message.
const char* const kMixedJsonSecond = R"out({"line":"warning: manifest is unsigned","type":"message"}
{"line":"ok       a/ok.txt","type":"message"}
{"line":"ok       b/fresh.bin","type":"message"}
{"line":"ok       c/resumed.bin","type":"message"}
{"line":"ok       d/restarted.bin","type":"message"}
{"line":"ok       e/complete.bin","type":"message"}
{"line":"ok       f/empty.dat","type":"message"}
{"line":"ok       g/oversize.bin","type":"message"}
{"app_id":"vantae-test","changed_files":1,"channel":"live","total_bytes":1800,"total_files":8,"type":"manifest","version":"7"}
{"line":"download h/wrong.bin","type":"message"}
{"path":"h/wrong.bin","sha256":"f05e8f52af85ed25a9e444ce8da70b4de01fc641852a9a80761b3e9b456f6aab","size":1800,"type":"file_start"}
{"file_downloaded":1800,"file_size":1800,"path":"h/wrong.bin","total_bytes":1800,"total_downloaded":1800,"type":"progress"}
{"line":"downloaded 1800 bytes (1800 this run)","type":"message"}
{"path":"h/wrong.bin","size":1800,"total_bytes":1800,"total_downloaded":1800,"type":"file_done"}
{"changed_files":1,"channel":"live","total_bytes":1800,"type":"complete","version":"7"}
{"line":"patched 'live' to version '7' (1 changed files)","type":"message"}
)out";
// The error names the blob's expected hash and the hash of the bytes that were actually held.
const char* const kMixedError =
    R"out(Error: downloaded blob f05e8f52af85ed25a9e444ce8da70b4de01fc641852a9a80761b3e9b456f6aab but hash was 1c6f70cf9d199976e1854c0c8a0189e7a0b33439e685e124a3c91281fad5cd75
)out";

// Both output modes run from a clean folder against the same fixture and must match the
// one-file-at-a-time text exactly.
TEST_F(FetchAhead, MixedPartFilesPrintWhatOneFileAtATimePrints) {
  struct Mode {
    bool json;
    const char* first;
    const char* second;
  };
  for (const Mode mode : {Mode{false, kMixedPlainFirst, kMixedPlainSecond},
                          Mode{true, kMixedJsonFirst, kMixedJsonSecond}}) {
    SCOPED_TRACE(mode.json ? "json" : "plain");
    // Without this, the second mode would start from files the first mode installed.
    fs::remove_all(install_);
    const auto blobs = mixed_fixture();
    // serve rewrites the same routes on the same server, because the blob hashes are unchanged.
    serve(blobs);

    // The last part file holds the wrong bytes: the run fails there, and removes it.
    const auto first = run(mode.json);
    EXPECT_EQ(first.status, 1);
    // An exact comparison, so any line printed out of order by fetching ahead fails the test.
    EXPECT_EQ(first.out, mode.first);
    EXPECT_EQ(first.err, kMixedError);

    // The first run removed h's bad part file, so this run downloads it fresh: "1800 bytes (1800
    // this run)".
    const auto second = run(mode.json);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, mode.second);
    for (const Blob& blob : blobs) EXPECT_EQ(read_file(install_ / blob.key), blob.bytes);
  }
}

// Five files; the third fails on its own. Its answer comes late, so the files after it have
// been asked for by the time its turn ends the run.
TEST_F(FetchAhead, LaterFilesAreFetchedWhileAFailingFileKeepsItsPlaceInTheOutput) {
  // One failure mode for p/3.bin, with the exact standard output and error the run must produce.
  struct Case {
    const char* name;
    FaultRoute third;
    const char* out;
    const char* err;
  };
  // Kept outside the cases so "early end" can serve a true 1200-byte prefix of the expected blob.
  const std::string third = content(2200, 33);
  // The third answer is delayed so that p/4 and p/5 are requested before the run reaches its
  // failure.
  const std::chrono::milliseconds late(400);
  // totals are 2100+2000+2200+1900+1800 = 10000. A 404 ends right after file_start, wrong bytes
  // end after full progress (4100+2200 = 6300), and an early end after 1200 bytes (4100+1200 =
  // 5300).
  const Case cases[] = {
      {"not found",
       {.status = 404, .delay = late},
       R"out({"line":"warning: manifest is unsigned","type":"message"}
{"line":"ok       a/ok.txt","type":"message"}
{"app_id":"vantae-test","changed_files":5,"channel":"live","total_bytes":10000,"total_files":6,"type":"manifest","version":"7"}
{"line":"download p/1.bin","type":"message"}
{"path":"p/1.bin","sha256":"3877c43e9ba07a0609032d3dae6288e0b46bfd07d407f14a87c9e84724000d31","size":2100,"type":"file_start"}
{"file_downloaded":2100,"file_size":2100,"path":"p/1.bin","total_bytes":10000,"total_downloaded":2100,"type":"progress"}
{"line":"downloaded 2100 bytes (2100 this run)","type":"message"}
{"path":"p/1.bin","size":2100,"total_bytes":10000,"total_downloaded":2100,"type":"file_done"}
{"line":"download p/2.bin","type":"message"}
{"path":"p/2.bin","sha256":"03bc76f51f3b8df16803dc0da66c9c4a105f9f840a2c602b9dc1093b93109653","size":2000,"type":"file_start"}
{"file_downloaded":2000,"file_size":2000,"path":"p/2.bin","total_bytes":10000,"total_downloaded":4100,"type":"progress"}
{"line":"downloaded 2000 bytes (2000 this run)","type":"message"}
{"path":"p/2.bin","size":2000,"total_bytes":10000,"total_downloaded":4100,"type":"file_done"}
{"line":"download p/3.bin","type":"message"}
{"path":"p/3.bin","sha256":"f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347","size":2200,"type":"file_start"}
)out",
       R"out(Error: download {server}/blobs/f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347

Caused by:
    {server}/blobs/f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347: status code 404
)out"},
      {"wrong bytes",
       {.body = content(2200, 34), .delay = late},
       R"out({"line":"warning: manifest is unsigned","type":"message"}
{"line":"ok       a/ok.txt","type":"message"}
{"app_id":"vantae-test","changed_files":5,"channel":"live","total_bytes":10000,"total_files":6,"type":"manifest","version":"7"}
{"line":"download p/1.bin","type":"message"}
{"path":"p/1.bin","sha256":"3877c43e9ba07a0609032d3dae6288e0b46bfd07d407f14a87c9e84724000d31","size":2100,"type":"file_start"}
{"file_downloaded":2100,"file_size":2100,"path":"p/1.bin","total_bytes":10000,"total_downloaded":2100,"type":"progress"}
{"line":"downloaded 2100 bytes (2100 this run)","type":"message"}
{"path":"p/1.bin","size":2100,"total_bytes":10000,"total_downloaded":2100,"type":"file_done"}
{"line":"download p/2.bin","type":"message"}
{"path":"p/2.bin","sha256":"03bc76f51f3b8df16803dc0da66c9c4a105f9f840a2c602b9dc1093b93109653","size":2000,"type":"file_start"}
{"file_downloaded":2000,"file_size":2000,"path":"p/2.bin","total_bytes":10000,"total_downloaded":4100,"type":"progress"}
{"line":"downloaded 2000 bytes (2000 this run)","type":"message"}
{"path":"p/2.bin","size":2000,"total_bytes":10000,"total_downloaded":4100,"type":"file_done"}
{"line":"download p/3.bin","type":"message"}
{"path":"p/3.bin","sha256":"f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347","size":2200,"type":"file_start"}
{"file_downloaded":2200,"file_size":2200,"path":"p/3.bin","total_bytes":10000,"total_downloaded":6300,"type":"progress"}
{"line":"downloaded 2200 bytes (2200 this run)","type":"message"}
)out",
       R"out(Error: downloaded blob f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347 but hash was e487e6dec2dfef108ad8b0835dd627ae17371bdd8f8c18c0478ebb2dd40031a4
)out"},
      {"early end",
       {.body = third.substr(0, 1200), .delay = late},
       R"out({"line":"warning: manifest is unsigned","type":"message"}
{"line":"ok       a/ok.txt","type":"message"}
{"app_id":"vantae-test","changed_files":5,"channel":"live","total_bytes":10000,"total_files":6,"type":"manifest","version":"7"}
{"line":"download p/1.bin","type":"message"}
{"path":"p/1.bin","sha256":"3877c43e9ba07a0609032d3dae6288e0b46bfd07d407f14a87c9e84724000d31","size":2100,"type":"file_start"}
{"file_downloaded":2100,"file_size":2100,"path":"p/1.bin","total_bytes":10000,"total_downloaded":2100,"type":"progress"}
{"line":"downloaded 2100 bytes (2100 this run)","type":"message"}
{"path":"p/1.bin","size":2100,"total_bytes":10000,"total_downloaded":2100,"type":"file_done"}
{"line":"download p/2.bin","type":"message"}
{"path":"p/2.bin","sha256":"03bc76f51f3b8df16803dc0da66c9c4a105f9f840a2c602b9dc1093b93109653","size":2000,"type":"file_start"}
{"file_downloaded":2000,"file_size":2000,"path":"p/2.bin","total_bytes":10000,"total_downloaded":4100,"type":"progress"}
{"line":"downloaded 2000 bytes (2000 this run)","type":"message"}
{"path":"p/2.bin","size":2000,"total_bytes":10000,"total_downloaded":4100,"type":"file_done"}
{"line":"download p/3.bin","type":"message"}
{"path":"p/3.bin","sha256":"f7ee097f762dda53503a0b9b94c771a3eb25ff57f6d35cb6b01ff1fa5473b347","size":2200,"type":"file_start"}
{"file_downloaded":1200,"file_size":2200,"path":"p/3.bin","total_bytes":10000,"total_downloaded":5300,"type":"progress"}
{"line":"downloaded 1200 bytes (1200 this run)","type":"message"}
)out",
       R"out(Error: downloaded 1200 bytes for p/3.bin, expected 2200
)out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_);
    const std::vector<Blob> blobs = {{"p/1.bin", content(2100, 31), std::nullopt},
                                     {"p/2.bin", content(2000, 32), std::nullopt},
                                     {"p/3.bin", third, std::nullopt},
                                     {"p/4.bin", content(1900, 35), std::nullopt},
                                     {"p/5.bin", content(1800, 36), std::nullopt}};
    // Only the third route is set; the first two and the fourth and fifth get default routes.
    serve(blobs, {{}, {}, c.third});
    const auto result = run(true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // The fourth and fifth files were asked for even though the run stopped at the third.
    EXPECT_TRUE(requested(blobs[3].bytes));
    EXPECT_TRUE(requested(blobs[4].bytes));
    // Fetched early is not installed early; neither the failing file nor the one after it appears.
    EXPECT_FALSE(fs::exists(install_ / "p/3.bin"));
    EXPECT_FALSE(fs::exists(install_ / "p/4.bin")) << "a file is installed only at its turn";
  }
}

// The current file fails while the next one waits for a server that sends nothing: the run ends
// at once, not when that transfer's stall limit runs out.
TEST_F(FetchAhead, AFailureStopsTheTransfersAheadAtOnce) {
  // q/1 answers 404 after 300 ms while q/2's server never answers.
  serve(
      {{"q/1.bin", content(1000, 60), std::nullopt}, {"q/2.bin", content(1000, 61), std::nullopt}},
      {{.status = 404, .delay = std::chrono::milliseconds(300)}, {.silent = true}});
  const auto start = std::chrono::steady_clock::now();
  const auto result = run(false);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::HasSubstr("status code 404"));
  // Ten seconds is the bound the test takes as "at once" for ending the silent transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Keys that differ only in letter case name one file where the file system ignores case, and
// their part files would be one; the second is fetched only after the first was installed.
TEST_F(FetchAhead, PartFilesThatMayBeOneAreFetchedInTurn) {
  // Equal bytes give both keys one blob path and one route.
  const std::string bytes = content(1000, 50);
  const std::vector<Blob> blobs = {{"Data/x.bin", bytes, std::nullopt},
                                   {"data/x.bin", bytes, std::nullopt}};
  const std::chrono::milliseconds late(300);
  // Both answers are delayed, so overlapping requests would arrive less than 300 ms apart.
  serve(blobs, {{.delay = late}, {.delay = late}});
  const auto result = run(false);
  if (windows_target()) {
    // Where letter case names one file, such keys are refused before anything is fetched.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: files Data/x.bin and data/x.bin name the same file on a file system that "
              "ignores letter case\n");
    EXPECT_FALSE(requested(bytes));
    return;
  }
  ASSERT_EQ(result.status, 0) << result.err;
  // Collects when each request for the shared blob path arrived.
  std::vector<std::chrono::steady_clock::time_point> received;
  for (const auto& request : server_.requests()) {
    if (request.path == "/blobs/" + testing::sha256_hex(bytes))
      received.push_back(request.received);
  }
  // One request per key; neither is satisfied by the other's download.
  ASSERT_EQ(received.size(), 2u);
  // The second request waits at least the first answer's 300 ms delay, so it was not sent until
  // the first file was done.
  EXPECT_GE(received[1] - received[0], late);
  for (const Blob& blob : blobs) EXPECT_EQ(read_file(install_ / blob.key), bytes);
}

// 300 files with sizes 100 to 399 and distinct seeds, so every blob has its own hash and its own
// request.
TEST(FetchAheadConnections, ManyFilesShareAFewConnections) {
  Channel channel;
  Manifest m = Channel::manifest("1");
  for (int i = 0; i < 300; ++i) {
    channel.add(m, "f/" + std::to_string(i) + ".bin", content(100 + i, 40 + i));
  }
  channel.publish(m);
  auto started = testing::NginxServer::start(channel.root());
  ASSERT_TRUE(started) << started.error().message();
  testing::TempDir dir;
  auto result = run_patcher(patch_args(dir / "game", (*started)->url(), channel.public_key()));
  ASSERT_EQ(result.status, 0) << result.err;

  std::set<std::uint64_t> connections;
  std::size_t blobs = 0;
  // Gathers each connection id in the access log and counts the blob requests among the entries.
  for (const auto& entry : (*started)->access_log()) {
    connections.insert(entry.connection);
    // rfind with position 0 tests whether the URI starts with "/blobs/".
    if (entry.uri.rfind("/blobs/", 0) == 0) ++blobs;
  }
  // Exactly one request per file, with no retries.
  EXPECT_EQ(blobs, 300u);
  // The number of distinct connections is held to kTransfersAtOnce, the count of transfers that
  // may run at once.
  EXPECT_LE(connections.size(), kTransfersAtOnce) << "at most one connection per transfer";
}

}  // namespace
}  // namespace vantae::e2e
