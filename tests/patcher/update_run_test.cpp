// Whole runs of the real patcher against a real nginx.
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "nginx_server.h"

namespace vantae::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drives whole patcher runs against nginx serving a Channel's folder, then checks the exit status,
// output lines or JSON events, installed bytes, the state file and which blobs were fetched. run
// always passes the channel's public key, adds extra flags and can change the patcher's
// environment; tests that need another key or server call run_patcher directly. new_blob_requests
// reads nginx's access log from seen_requests_ onwards and then moves that mark to the end. Each
// call therefore returns only the blob fetches made since the previous call, and a bare call
// discards them. install_ is built from dir_, and some tests point it at a fresh folder per case
// while channel_ and nginx_ stay shared.
class UpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::NginxServer::start(channel_.root());
    ASSERT_TRUE(started) << started.error().message() << " " << started.error().causes().at(0);
    nginx_ = std::move(*started);
  }

  PatcherRun run(std::vector<std::string> extra = {}, const testing::EnvChanges& env = {}) {
    return run_patcher(patch_args(install_, nginx_->url(), channel_.public_key(), std::move(extra)),
                       env);
  }

  // The blob requests nginx saw since the last call, as "uri|range".
  std::vector<std::string> new_blob_requests() {
    std::vector<std::string> result;
    const auto log = nginx_->access_log();
    for (std::size_t i = seen_requests_; i < log.size(); ++i) {
      // rfind at position 0 is a prefix test. The logged range makes a resumed fetch read like
      // "/blobs/<sha>|bytes=1000-", while a whole fetch ends in a bare "|".
      if (log[i].uri.rfind("/blobs/", 0) == 0) result.push_back(log[i].uri + "|" + log[i].range);
    }
    // The mark also moves past non-blob entries, so the next call starts after every request
    // already logged.
    seen_requests_ = log.size();
    return result;
  }

  Channel channel_;
  testing::TempDir dir_;
  fs::path install_ = dir_ / "game";
  std::unique_ptr<testing::NginxServer> nginx_;
  std::size_t seen_requests_ = 0;
};

TEST_F(UpdateRun, FreshInstallThenUpToDateRun) {
  Manifest m = Channel::manifest("1.0");
  const std::string game = content(300000, 1);
  // The trailing true marks the file executable, which the state file below records as
  // "executable": true.
  channel_.add(m, "bin/game.bin", game, true);
  channel_.add(m, "data/empty.dat", "");
  // The literal is split because a \x escape swallows every hex digit after it. Written as one
  // string, \xa9es would read the e as part of the escape instead of as a letter.
  channel_.add(m,
               "donn\xc3\xa9"
               "es/\xc3\xa9t\xc3\xa9.txt",
               "summer");
  channel_.add(m, "readme.txt", "hello\n");
  channel_.publish(m);

  // The clock is read on both sides of the run so the unpredictable updated_unix stamp can be
  // bounded. The stamp is then spliced into the expected state text for an exact comparison.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto first = run();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_EQ(first.status, 0) << first.err;
  // Files are reported in key order, each download followed by its totals. The empty file is still
  // downloaded and is reported as 0 bytes.
  EXPECT_THAT(first.lines(),
              ElementsAre("verified signed manifest for channel 'live'", "download bin/game.bin",
                          "downloaded 300000 bytes (300000 this run)", "download data/empty.dat",
                          "downloaded 0 bytes (0 this run)",
                          "download donn\xc3\xa9"
                          "es/\xc3\xa9t\xc3\xa9.txt",
                          "downloaded 6 bytes (6 this run)", "download readme.txt",
                          "downloaded 6 bytes (6 this run)",
                          "patched 'live' to version '1.0' (4 changed files)"));
  EXPECT_THAT(first.err, IsEmpty());
  EXPECT_EQ(read_file(install_ / "bin/game.bin"), game);
  EXPECT_EQ(read_file(install_ / "data/empty.dat"), "");
  EXPECT_EQ(read_file(install_ / "donn\xc3\xa9"
                                 "es/\xc3\xa9t\xc3\xa9.txt"),
            "summer");
  // The executable flag is recorded only.
  EXPECT_EQ(fs::status(install_ / "bin/game.bin").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  const auto state = read_file(install_ / ".vantae-patch/state.json");
  ASSERT_TRUE(state);
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(*state, stamp, std::regex("\"updated_unix\": ([0-9]+)")));
  const std::uint64_t updated = std::stoull(stamp[1]);
  EXPECT_GE(updated, before);
  EXPECT_LE(updated, after);
  // The state is compared byte for byte: two-space indent, a fixed order of top-level fields,
  // files in key order, and the UTF-8 key written raw rather than escaped.
  EXPECT_EQ(*state, R"({
  "schema": 1,
  "app_id": "vantae-test",
  "channel": "live",
  "version": "1.0",
  "updated_unix": )" + std::to_string(updated) +
                        R"(,
  "files": {
    "bin/game.bin": {
      "size": 300000,
      "sha256": "5bd20ff20e43ffb447d1a4190102f94dc1c0ce2d9538df173740c92d832183d1",
      "executable": true
    },
    "data/empty.dat": {
      "size": 0,
      "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "executable": false
    },
    "données/été.txt": {
      "size": 6,
      "sha256": "e83664255c6963e962bb20f9fcfaad1b570ddf5da69f5444ed37e5260f3ef689",
      "executable": false
    },
    "readme.txt": {
      "size": 6,
      "sha256": "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03",
      "executable": false
    }
  }
})");
  // One blob fetch per file, the empty one included.
  EXPECT_EQ(new_blob_requests().size(), 4u);

  auto second = run();
  ASSERT_EQ(second.status, 0) << second.err;
  // The second run finds every file matching and fetches nothing. Each "ok" is padded to the width
  // of "download ", as are "prune" and "resume" elsewhere.
  EXPECT_THAT(second.lines(), ElementsAre("verified signed manifest for channel 'live'",
                                          "ok       bin/game.bin", "ok       data/empty.dat",
                                          "ok       donn\xc3\xa9"
                                          "es/\xc3\xa9t\xc3\xa9.txt",
                                          "ok       readme.txt",
                                          "patched 'live' to version '1.0' (0 changed files)"));
  EXPECT_THAT(new_blob_requests(), IsEmpty());
  EXPECT_TRUE(fs::exists(install_ / ".vantae-patch/state.json"));
}

TEST_F(UpdateRun, MixedTreeIsReportedInKeyOrder) {
  // Unchanged, missing, other length, same length with other bytes, by turns; the large files
  // take longer to hash than the small ones after them.
  Manifest m = Channel::manifest("1");
  std::vector<std::string> ok_lines;
  std::vector<std::string> download_lines;
  std::uint64_t changed_bytes = 0;
  for (unsigned i = 0; i < 48; ++i) {
    // Indexes under 10 get a leading zero so that key order follows i, e.g. d/09.bin sorts before
    // d/10.bin.
    const std::string key = "d/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    // Every sixth file is about 400 KB and the rest about 100 bytes. Adding i to each size and
    // each seed keeps every file distinct.
    const std::string bytes = content(i % 6 == 0 ? 400000 + i : 100 + i, i);
    channel_.add(m, key, bytes);
    const fs::path target = install_ / key;
    // i % 4 picks the case: 0 writes the exact bytes, 1 writes nothing, 2 writes all but the first
    // byte, 3 writes other bytes of the same length. That gives 12 unchanged and 36 changed files
    // out of 48, the counts checked below.
    switch (i % 4) {
      case 0:
        write_file(target, bytes);
        ok_lines.push_back("ok       " + key);
        // continue skips the download bookkeeping below. Case 1 has no label, so like cases 2 and
        // 3 it reaches that bookkeeping.
        continue;
      case 2:
        write_file(target, bytes.substr(1));
        break;
      case 3:
        write_file(target, content(bytes.size(), i + 100));
        break;
    }
    changed_bytes += bytes.size();
    const std::string size = std::to_string(bytes.size());
    download_lines.push_back("download " + key);
    download_lines.push_back("downloaded " + size + " bytes (" + size + " this run)");
  }
  channel_.publish(m);

  auto result = run({"--json-progress"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  std::optional<nlohmann::json> manifest_event;
  // Only message and manifest events are kept, the manifest one as a placeholder, so the
  // comparison pins its place: after every ok line and before the first download. Every file is
  // therefore checked before anything is fetched.
  for (const auto& event : result.events()) {
    if (event["type"] == "message") lines.push_back(event["line"]);
    if (event["type"] == "manifest") {
      manifest_event = event;
      lines.push_back("(manifest)");
    }
  }
  std::vector<std::string> expected = {"verified signed manifest for channel 'live'"};
  expected.insert(expected.end(), ok_lines.begin(), ok_lines.end());
  expected.push_back("(manifest)");
  expected.insert(expected.end(), download_lines.begin(), download_lines.end());
  expected.push_back("patched 'live' to version '1' (36 changed files)");
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(manifest_event);
  EXPECT_EQ((*manifest_event)["changed_files"], 36u);
  EXPECT_EQ((*manifest_event)["total_files"], 48u);
  // total_bytes counts only the bytes of the 36 changed files, not of all 48.
  EXPECT_EQ((*manifest_event)["total_bytes"], changed_bytes);
}

TEST_F(UpdateRun, JsonModeReportsEveryStepAsEvents) {
  Manifest m = Channel::manifest("2.5", "beta");
  // 2 MiB plus 5 is 2097157 bytes. With at most 128 KiB per progress step it takes at least 17
  // steps, since 16 steps cover only 2097152 bytes.
  const std::string big = content(2 * 1024 * 1024 + 5, 2);
  const std::string big_sha = channel_.add(m, "a.pak", big);
  channel_.add(m, "b.txt", "bee");
  channel_.publish(m, "beta");
  // With b.txt already correct only a.pak changes, so the manifest event reports 1 changed file
  // and a.pak's size as total_bytes.
  write_file(install_ / "b.txt", "bee");  // already up to date

  auto result = run({"--channel", "beta", "--json-progress"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = result.lines();
  ASSERT_GE(lines.size(), 8u);
  const std::string verified =
      "{\"line\":\"verified signed manifest for channel 'beta'\",\"type\":\"message\"}";
  EXPECT_EQ(lines[0], verified);
  EXPECT_EQ(lines[1], R"({"line":"ok       b.txt","type":"message"})");
  // Event fields come out in alphabetical order, so whole lines can be compared as strings.
  EXPECT_EQ(lines[2],
            R"({"app_id":"vantae-test","changed_files":1,"channel":"beta",)"
            R"("total_bytes":2097157,"total_files":2,"type":"manifest","version":"2.5"})");
  EXPECT_EQ(lines[3], R"({"line":"download a.pak","type":"message"})");
  const std::string file_start = "{\"path\":\"a.pak\",\"sha256\":\"" + big_sha +
                                 "\",\"size\":2097157,\"type\":\"file_start\"}";
  EXPECT_EQ(lines[4], file_start);
  // Counted from the end come file_done, complete and the final message. The progress events lie
  // between file_start at index 4 and file_done.
  EXPECT_EQ(lines[lines.size() - 3],
            R"({"path":"a.pak","size":2097157,"total_bytes":2097157,"total_downloaded":2097157,)"
            R"("type":"file_done"})");
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"changed_files":1,"channel":"beta","total_bytes":2097157,"type":"complete",)"
            R"("version":"2.5"})");
  const std::string final_line =
      "{\"line\":\"patched 'beta' to version '2.5' (1 changed files)\",\"type\":\"message\"}";
  EXPECT_EQ(lines.back(), final_line);

  // One progress event per read, growing to the size; nothing else in between but the line.
  const auto progress = result.progress();
  ASSERT_FALSE(progress.empty());
  std::uint64_t last = 0;
  for (const auto& event : progress) {
    EXPECT_GT(event["file_downloaded"].get<std::uint64_t>(), last);
    EXPECT_LE(event["file_downloaded"].get<std::uint64_t>() - last, 128u * 1024u);
    last = event["file_downloaded"].get<std::uint64_t>();
    // Only one file is fetched, so the run total equals the file's own count.
    EXPECT_EQ(event["total_downloaded"], event["file_downloaded"]);
    EXPECT_EQ(event["file_size"], 2097157u);
  }
  EXPECT_EQ(last, big.size());
  // Eight lines are pinned above. Adding the one other line the comment allows gives nine fixed
  // lines, and those plus the progress events must make up the whole output.
  EXPECT_EQ(lines.size(), 9u + progress.size());
  // The state file names the manifest's channel.
  EXPECT_THAT(*read_file(install_ / ".vantae-patch/state.json"),
              HasSubstr("\"channel\": \"beta\""));
}

TEST_F(UpdateRun, ResumesAPartialPartFileWithARangeRequest) {
  Manifest m = Channel::manifest("1");
  const std::string data = content(700000, 3);
  const std::string sha = channel_.add(m, "data/level.pak", data);
  channel_.publish(m);
  // The part file is named from the target and the blob hash. Its first 1000 bytes make the
  // patcher ask only for the rest.
  write_file(part_path(install_ / "data/level.pak", sha), data.substr(0, 1000));

  auto result = run({"--json-progress"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(new_blob_requests(), ElementsAre("/blobs/" + sha + "|bytes=1000-"));
  const auto progress = result.progress();
  ASSERT_GE(progress.size(), 2u);
  // The first event reports the 1000 bytes already on disk before any new byte arrives.
  EXPECT_EQ(progress[0]["file_downloaded"], 1000u);
  EXPECT_EQ(progress[0]["total_downloaded"], 1000u);
  EXPECT_EQ(progress.back()["total_downloaded"], 700000u);
  // The 699000 bytes this run are 700000 minus the 1000 bytes resumed.
  EXPECT_THAT(result.out, HasSubstr("downloaded 700000 bytes (699000 this run)"));
  EXPECT_EQ(read_file(install_ / "data/level.pak"), data);
  // The part file is consumed by the final replace.
  EXPECT_FALSE(fs::exists(part_path(install_ / "data/level.pak", sha)));
}

TEST_F(UpdateRun, LeftoverPartFiles) {
  const std::string data = content(50000, 4);
  struct Case {
    const char* name;
    std::string part;
    bool succeeds;
    std::vector<std::string> lines_wanted;
    bool blob_requested;
  };
  const std::string bad = content(50000, 99);
  // An exact part is installed without a fetch. A part longer than the blob is discarded and the
  // whole blob is fetched with no Range. A part of the right length with wrong bytes fails the
  // hash check and is deleted.
  const std::vector<Case> cases = {
      {"complete", data, true, {"resume   already have 50000 bytes"}, false},
      {"longer than the blob",
       data + "tail",
       true,
       {"downloaded 50000 bytes (50000 this run)"},
       true},
      {"complete but wrong", bad, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    install_ = dir / "game";
    Manifest m = Channel::manifest("1");
    const std::string sha = channel_.add(m, "pak/a.bin", data);
    channel_.publish(m);
    // An older target lets each case check that it is replaced only by verified bytes.
    write_file(install_ / "pak/a.bin", "old");
    const fs::path part = part_path(install_ / "pak/a.bin", sha);
    write_file(part, c.part);

    auto result = run({"--json-progress"});
    const auto requests = new_blob_requests();
    if (!c.succeeds) {
      EXPECT_EQ(result.status, 1);
      EXPECT_THAT(result.err, HasSubstr("downloaded blob " + sha + " but hash was " +
                                        testing::sha256_hex(bad)));
      EXPECT_FALSE(fs::exists(part));
      EXPECT_EQ(read_file(install_ / "pak/a.bin"), "old");  // never touched by unverified bytes
      EXPECT_FALSE(fs::exists(install_ / ".vantae-patch/state.json"));
      // The bad part was deleted, so the rerun starts over with a whole fetch, shown by the bare
      // "|" with no range.
      auto again = run();
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_THAT(new_blob_requests(), ElementsAre("/blobs/" + sha + "|"));
    } else {
      ASSERT_EQ(result.status, 0) << result.err;
      for (const auto& line : c.lines_wanted) EXPECT_THAT(result.out, HasSubstr(line));
      EXPECT_EQ(requests.size(), c.blob_requested ? 1u : 0u);
      if (c.blob_requested) {
        EXPECT_EQ(requests.at(0), "/blobs/" + sha + "|");
      } else {
        // With no fetch, a single progress event reports the part's full 50000 bytes.
        ASSERT_EQ(result.progress().size(), 1u);
        EXPECT_EQ(result.progress()[0]["file_downloaded"], 50000u);
      }
    }
    EXPECT_EQ(read_file(install_ / "pak/a.bin"), data);
  }
}

TEST_F(UpdateRun, FailedRenameKeepsTheVerifiedPartFileForTheNextRun) {
  if (windows_target()) GTEST_SKIP() << "LD_PRELOAD cannot reach the renames of a Wine program";
  Manifest m = Channel::manifest("1");
  const std::string data = content(40000, 5);
  const std::string sha = channel_.add(m, "game.dat", data);
  channel_.publish(m);
  write_file(install_ / "game.dat", "previous version");

  // The preloaded library is set to fail the rename onto a path ending in /game.dat.
  // verify_asan_link_order=0 lets an ASan build start while another library is preloaded ahead of
  // its runtime.
  auto failed = run({}, {{"LD_PRELOAD", VANTAE_FAIL_RENAME_LIB},
                         {"VANTAE_TEST_FAIL_RENAME", "/game.dat"},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  EXPECT_EQ(failed.status, 1);
  const fs::path target = install_ / "game.dat";
  const fs::path part = part_path(target, sha);
  EXPECT_THAT(failed.err, HasSubstr("replace " + target.string() + " with " + part.string()));
  // The old file is already gone when the replace fails, but the verified part file stays behind
  // with the full data.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(part), data);
  // Drops the failed run's requests so the next check sees only those of the rerun.
  new_blob_requests();

  auto next = run();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr("resume   already have 40000 bytes"));
  EXPECT_THAT(new_blob_requests(), IsEmpty());
  EXPECT_EQ(read_file(target), data);
}

TEST_F(UpdateRun, FailureMidRunWritesNoStateAndTheNextRunKeepsWhatWasInstalled) {
  Manifest m = Channel::manifest("1");
  channel_.add(m, "a.txt", "alpha");
  const std::string b_sha = channel_.add(m, "b.txt", "bravo");
  channel_.publish(m);
  // The server holds other bytes of the same length under b's name.
  write_file(channel_.root() / "blobs" / b_sha, "BRAVO");

  auto failed = run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("downloaded blob " + b_sha + " but hash was " +
                                    testing::sha256_hex("BRAVO")));
  EXPECT_EQ(read_file(install_ / "a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(install_ / "b.txt"));
  EXPECT_FALSE(fs::exists(part_path(install_ / "b.txt", b_sha)));
  EXPECT_FALSE(fs::exists(install_ / ".vantae-patch/state.json"));

  write_file(channel_.root() / "blobs" / b_sha, "bravo");
  auto fixed = run();
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  // a.txt, kept from the failed run, is now ok, so only b.txt is fetched.
  EXPECT_THAT(fixed.lines(),
              ElementsAre("verified signed manifest for channel 'live'", "ok       a.txt",
                          "download b.txt", "downloaded 5 bytes (5 this run)",
                          "patched 'live' to version '1' (1 changed files)"));
}

TEST_F(UpdateRun, PruneRemovesUnlistedFilesAndKeepsKeysWrittenWithBackslashes) {
  Manifest m = Channel::manifest("1");
  // The backslash key installs as maps/town.map, as checked below.
  channel_.add(m, "maps\\town.map", "town");
  channel_.add(m, "keep.txt", "keep");
  channel_.publish(m);
  write_file(install_ / "stale.txt", "x");
  write_file(install_ / "old/deep/gone.bin", "x");
  // This file is not in the manifest, yet it must survive the prune.
  write_file(install_ / "VantaeLauncher", "launcher");
  write_file(install_ / "maps/leftover.map", "x");

  auto result = run({"--prune"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(install_ / "maps/town.map"), "town");
  EXPECT_EQ(read_file(install_ / "VantaeLauncher"), "launcher");
  EXPECT_FALSE(fs::exists(install_ / "stale.txt"));
  // Pruning removes emptied folders too, so the whole old tree goes, not just gone.bin.
  EXPECT_FALSE(fs::exists(install_ / "old"));
  // leftover.map goes while town.map stays, so the backslash key matched the file at
  // maps/town.map.
  EXPECT_FALSE(fs::exists(install_ / "maps/leftover.map"));
  EXPECT_THAT(result.out, HasSubstr("prune    stale.txt\n"));
  EXPECT_THAT(result.out, HasSubstr("prune    old/deep/gone.bin\n"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("prune    maps/town.map")));
  EXPECT_TRUE(fs::exists(install_ / ".vantae-patch/state.json"));

  auto again = run({"--prune"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Reports keep the key as the manifest wrote it, backslash included.
  EXPECT_THAT(again.out, HasSubstr("ok       maps\\town.map\n"));
}

// Windows limits plain paths to 260 characters; an install folder deeper than that still installs,
// resumes, prunes and comes out up to date.
TEST_F(UpdateRun, InstallFolderWithAPathLongerThan260Characters) {
  // The three 90-character folders alone make 270 characters, already past 260 before dir_, the
  // separators and game are added.
  install_ = dir_ / std::string(90, 'a') / std::string(90, 'b') / std::string(90, 'c') / "game";
  ASSERT_GT(native_path(install_).size(), 260u);
  Manifest m = Channel::manifest("1");
  const std::string data = content(70000, 8);
  const std::string sha = channel_.add(m, "data/deep/level.pak", data);
  channel_.add(m, "readme.txt", "hi\n");
  channel_.publish(m);
  write_file(part_path(install_ / "data/deep/level.pak", sha), data.substr(0, 500));
  write_file(install_ / "old/stale.txt", "x");

  auto first = run({"--prune"});
  ASSERT_EQ(first.status, 0) << first.err;
  // 69500 is 70000 minus the 500 bytes of the part file resumed in the deep folder.
  EXPECT_THAT(first.out, HasSubstr("downloaded 70000 bytes (69500 this run)"));
  EXPECT_THAT(first.out, HasSubstr("prune    old/stale.txt\n"));
  EXPECT_EQ(read_file(install_ / "data/deep/level.pak"), data);
  EXPECT_EQ(read_file(install_ / "readme.txt"), "hi\n");
  EXPECT_FALSE(fs::exists(install_ / "old"));
  EXPECT_TRUE(fs::exists(install_ / ".vantae-patch/state.json"));

  auto second = run();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("(0 changed files)"));
}

TEST_F(UpdateRun, TrustPolicy) {
  Manifest m = Channel::manifest("1");
  channel_.add(m, "f.txt", "f");
  channel_.publish(m, "signed", true);
  channel_.publish(m, "unsigned", false);
  // A freshly generated key that did not sign the channel.
  const std::string other_key = testing::SigningKey::generate()->public_key_base64();
  struct Case {
    std::string channel;
    std::optional<std::string> key;
    int status;
    std::string wanted;  // in standard output on success, in standard error on failure
  };
  // A key given for an unsigned channel is refused, no key for a signed channel only warns, and
  // only the matching key verifies.
  const std::vector<Case> cases = {
      {"unsigned", std::nullopt, 0, "warning: manifest is unsigned\n"},
      {"unsigned", channel_.public_key(), 1,
       "channel 'unsigned' is unsigned, but a trusted public key was provided"},
      {"unsigned", "", 1, "channel 'unsigned' is unsigned, but a trusted public key was provided"},
      {"signed", std::nullopt, 0,
       "warning: manifest is signed but no trusted public key was provided\n"},
      {"signed", channel_.public_key(), 0, "verified signed manifest for channel 'signed'\n"},
      {"signed", other_key, 1, "manifest was signed by an untrusted public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " key=" + c.key.value_or("(none)"));
    testing::TempDir dir;
    auto result =
        run_patcher(patch_args(dir / "game", nginx_->url(), c.key, {"--channel", c.channel}));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(c.status == 0 ? result.out : result.err, HasSubstr(c.wanted));
    // A refused manifest fetches and compares nothing, but the install folder exists.
    EXPECT_TRUE(fs::is_directory(dir / "game"));
    // f.txt appears only when the run was accepted.
    EXPECT_EQ(fs::exists(dir / "game/f.txt"), c.status == 0);
  }
  // The key may also come from the environment.
  testing::TempDir dir;
  // With no key on the command line, VANTAE_MANIFEST_PUBLIC_KEY supplies it, and a wrong key is
  // refused the same way.
  auto from_env =
      run_patcher(patch_args(dir / "game", nginx_->url(), std::nullopt, {"--channel", "signed"}),
                  {{"VANTAE_MANIFEST_PUBLIC_KEY", other_key}});
  EXPECT_EQ(from_env.status, 1);
  EXPECT_THAT(from_env.err, HasSubstr("manifest was signed by an untrusted public key"));
}

TEST_F(UpdateRun, ManifestFetchFailures) {
  write_file(channel_.root() / "channels/broken.json", "{\"manifest\": ");
  struct Case {
    std::string server;
    std::string channel;
    std::string wanted;
  };
  const std::string base = nginx_->url();
  // A doubled trailing slash is collapsed, so the reported URL has a single slash. A server of
  // just "/" has no host, yet the path still appears in the error. broken.json is cut off
  // mid-object, so parsing fails.
  const std::vector<Case> cases = {
      {base + "//", "missing", "download " + base + "/channels/missing.json"},
      {base, "missing", base + "/channels/missing.json: status code 404"},
      {"/", "live", "download /channels/live.json"},
      {"", "live", "Bad URL"},
      {base, "broken", "parse manifest json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.channel);
    testing::TempDir dir;
    auto result =
        run_patcher(patch_args(dir / "new/game", c.server, std::nullopt, {"--channel", c.channel}));
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr(c.wanted));
    // The install folder, its missing parent new included, is created even though every case
    // fails.
    EXPECT_TRUE(fs::is_directory(dir / "new/game"));
    // Nothing in it but the lock file the run held.
    std::vector<std::string> left;
    // Directories are listed here as well, so .vantae-patch appears beside its lock.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "new/game")) {
      left.push_back(fs::relative(entry.path(), dir / "new/game").string());
    }
    EXPECT_THAT(left, ::testing::UnorderedElementsAre(".vantae-patch", ".vantae-patch/lock"));
  }
}

}  // namespace
}  // namespace vantae::e2e
