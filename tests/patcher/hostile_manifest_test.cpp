// Manifests from a server that tries to exhaust the patcher's memory: bodies that are small on
// the wire and large once decoded, members that hold nothing but nesting, and a manifest that
// declares more than fits. The patcher holds only what the manifest declares, and a manifest that
// does not fit is an error, never an abort.
#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "fault_server.h"
#include "harness.h"

namespace vantae::e2e {
namespace {

using testing::FaultRoute;
using ::testing::HasSubstr;

// A finished patcher run and the peak resident memory of the patcher's own process.
struct MeasuredRun {
  PatcherRun run;
  double peak_mib = -1;
};

// Runs the patcher with `args` as `run_patcher` does, through a small program that measures it:
// a child of this program would start with this program's memory counted as its own.
MeasuredRun run_measured(const std::vector<std::string>& args) {
  testing::TempDir dir;
  const fs::path report = dir / "peak-kib";
  std::vector<std::string> argv = {VANTAE_PEAK_RSS_BIN, report.string()};
  for (const auto& word : patcher_argv(args)) argv.push_back(word);
  const auto result =
      testing::run_process(argv, {.env = {{"VANTAE_MANIFEST_PUBLIC_KEY", std::nullopt}}});
  MeasuredRun measured{{result.status, result.out, result.err}};
  if (auto kib = read_file(report)) measured.peak_mib = std::stod(*kib) / 1024.0;
  return measured;
}

// `count` empty objects as the elements of a JSON array.
std::string empty_objects(std::size_t count) {
  std::string text = "[";
  text.reserve(3 * count + 2);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  text += "]";
  return text;
}

// `head`, then `unit` `count` times, then `tail`, gzip-coded a block at a time, so that a body
// larger than the patcher may read is never held here either.
std::string gzip_repeated(const std::string& head, const std::string& unit, std::size_t count,
                          const std::string& tail) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out;
  std::string block;
  const auto feed = [&](const std::string& data, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char buffer[1 << 16];
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  const std::size_t per_block = (1 << 20) / unit.size();
  for (std::size_t left = count; left > 0;) {
    const std::size_t now = std::min(left, per_block);
    block.clear();
    for (std::size_t i = 0; i < now; ++i) block += unit;
    left -= now;
    feed(block, Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// `text` with `insert` put in right after the first `after`.
std::string insert_after(std::string text, const std::string& after, const std::string& insert) {
  const auto at = text.find(after);
  if (at == std::string::npos) return "";
  return text.insert(at + after.size(), insert);
}

TEST(HostileManifest, UndeclaredMembersCostNoMemory) {
  if (windows_target()) {
    GTEST_SKIP() << "the peak resident memory of a Wine process is mostly Wine's own";
  }
  auto key = testing::SigningKey::generate();
  ASSERT_TRUE(key);
  Manifest m = Channel::manifest("1");
  const std::string blob = "a";
  const std::string sha = testing::sha256_hex(blob);
  m.files["a.bin"] = ManifestFile{blob.size(), sha, false};
  auto document = testing::manifest_document(m, &*key);
  ASSERT_TRUE(document);

  // Undeclared members lie outside what is signed, so anyone on the way can add them.
  struct Case {
    const char* name;
    std::string body;
    bool gzip;
    double max_peak_mib;
  };
  const std::vector<Case> cases = {
      // 32 MiB of "{}," that travel as some 30 KiB: held whole, they cost over a gigabyte.
      {"compressed empty objects beside the manifest",
       insert_after(*document, "{", "\"padding\":" + empty_objects(32 * 1024 * 1024 / 3) + ","),
       true, 256},
      {"a million empty objects in a file entry",
       insert_after(*document, "\"executable\": false", ",\"x\":" + empty_objects(1000000)), false,
       64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.body.empty());
    testing::FaultServer server;
    server.set("/channels/live.json", {.body = c.body, .gzip = c.gzip});
    server.set("/blobs/" + sha, {.body = blob});
    testing::TempDir dir;

    const auto measured =
        run_measured(patch_args(dir / "game", server.url(), key->public_key_base64()));
    ASSERT_EQ(measured.run.status, 0) << measured.run.err;
    EXPECT_THAT(measured.run.out, HasSubstr("verified signed manifest for channel 'live'"));
    EXPECT_EQ(read_file(dir / "game/a.bin"), blob);
    EXPECT_GT(measured.peak_mib, 0);
#if !defined(__SANITIZE_THREAD__)
    // A patcher built with TSan keeps shadow memory several times the size of what it uses.
    EXPECT_LT(measured.peak_mib, c.max_peak_mib);
#endif
  }
}

// Runs the patcher on an unsigned channel with its address space limited to 150 MiB.
testing::RunResult run_unsigned_under_memory_limit(const fs::path& install_dir,
                                                   const std::string& server) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 153600 && exec \"$0\" \"$@\""};
  for (auto& arg : patcher_argv(patch_args(install_dir, server, std::nullopt))) {
    argv.push_back(std::move(arg));
  }
  return testing::run_process(argv, {.env = {{"VANTAE_MANIFEST_PUBLIC_KEY", std::nullopt}}});
}

// An unsigned manifest of `entries` empty files, about 110 bytes of text each.
std::string manifest_of_empty_files(int entries) {
  const std::string digest(64, '0');
  std::string body = R"({"schema":1,"app_id":"game","channel":"live","version":"1",)"
                     R"("created_unix":0,"files":{)";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) body += ',';
    body += "\"f" + std::to_string(1000000 + i) + R"(":{"size":0,"sha256":")" + digest +
            R"(","executable":false})";
  }
  body += "}}";
  return body;
}

// Whether `err` is the report of a run that ran out of memory: where it does depends on the
// machine's load (the record, or the transfer's thread, when it cannot be started, falls back to
// holding the body).
bool reports_out_of_memory(const std::string& err) {
  return err.starts_with("Error: ") &&
         (err.ends_with("out of memory\n") || err.find(": Out Of Memory: ") != std::string::npos);
}

TEST(HostileManifest, AManifestThatDoesNotFitInMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
  if (windows_target()) GTEST_SKIP() << "Wine reserves more address space than the limit allows";
  // A million entries, whose record takes some 200 MiB: the text is never held, but the record
  // cannot be built under the limit. A third as many mostly fit, and the run then runs out of
  // memory in the threads that check the install. Where memory runs out depends on the machine's
  // load (the record, the transfer's thread, the check's threads): each is the run's "Error:"
  // report with exit 1, never an abort.
  for (const int entries : {1000000, 300000}) {
    SCOPED_TRACE(entries);
    testing::FaultServer server;
    server.set("/channels/live.json", {.body = manifest_of_empty_files(entries)});
    testing::TempDir dir;

    const auto result = run_unsigned_under_memory_limit(dir / "game", server.url());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(reports_out_of_memory(result.err)) << result.err;
    if (entries == 1000000) {
      EXPECT_EQ(result.out, "");
      for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/channels/live.json");
    }
  }
}

TEST(HostileManifest, ABodyOfWhiteSpaceReadsUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
  if (windows_target()) GTEST_SKIP() << "Wine reserves more address space than the limit allows";
  // 100 MiB of white space before a manifest, 100 KiB on the wire: within the size bound, never
  // held whole, and the reader keeps none of it (only a few KiB of the raw text it last read,
  // for its fault texts), so the run goes on within the limit.
  testing::FaultServer server;
  server.set(
      "/channels/live.json",
      {.body = std::string(100 * 1024 * 1024, ' ') + manifest_of_empty_files(0), .gzip = true});
  testing::TempDir dir;

  const auto result = run_unsigned_under_memory_limit(dir / "game", server.url());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

// The body is read as it arrives, by the patcher and by the launcher's update check: it costs no
// more than a small one, whatever its size and whatever it holds (white space, long tokens that
// are skipped, a declared text past the bound that its record keeps), and the size bound counts
// the bytes read, so a body past it is refused as too large even when it stopped reading as JSON
// at its first byte.
TEST(HostileManifest, TheBodyIsReadAsItArrives) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their shadow memory is what the peak would measure, and 512 MiB bodies take minutes there.
  GTEST_SKIP() << "the peak resident memory under a sanitizer is mostly the sanitizer's own";
#endif
  if (windows_target()) {
    GTEST_SKIP() << "the peak resident memory of a Wine process is mostly Wine's own";
  }
  const std::size_t limit = 512u * 1024 * 1024;
  const std::size_t mib = 1024 * 1024;
  const std::string strings = ",\"x\"";
  const std::string manifest =
      R"("schema":1,"app_id":"game","channel":"live","version":"1","created_unix":0,"files":{})";
  const std::string read = "version 1 bytes, files 0, error -1 bytes";
  struct Case {
    const char* name;
    std::string head;
    std::string unit;
    std::size_t units;
    std::string tail;
    int status;
    std::string err;
    std::string check;  // in what the launcher's check gives
  };
  const std::vector<Case> cases = {
      {"200 MiB of short strings beside the manifest", "{" + manifest + R"(,"padding":["x")",
       strings, 50 * mib, "]}", 0, "", read},
      {"256 MiB of white space inside the manifest", "{", "    ", 64 * mib, manifest + "}", 0, "",
       read},
      {"an undeclared 256 MiB string", "{" + manifest + R"(,"padding":")", "xxxx", 64 * mib, "\"}",
       0, "", read},
      {"an undeclared 256 MiB key", "{" + manifest + R"(,")", "xxxx", 64 * mib, "\":1}", 0, "",
       read},
      {"an undeclared 256 MiB number", "{" + manifest + R"(,"padding":)", "1111", 64 * mib, "}", 1,
       "Error: parse manifest json\n\nCaused by:\n    number out of range at line 1 column "
       "98\n",
       "Failed to read JSON: number overflow parsing '1111"},
      // The launcher shows no text past its summary bound; the patcher holds none past its own.
      {"a 500 MiB version",
       R"({"schema":1,"app_id":"game","channel":"live","created_unix":0,"files":{},"version":")",
       "1111", 125 * mib, "\"}", 1,
       "Error: parse legacy manifest\n\nCaused by:\n    invalid length 524288000, expected a "
       "string of at most 1048576 bytes\n",
       "error 48 bytes: the manifest's version is longer than 4096 bytes"},
      {"a 2 MiB key in files",
       R"({"schema":1,"app_id":"game","channel":"live","version":"1","created_unix":0,"files":{")",
       "xxxx", mib / 2, "\":{}}}", 1,
       "Error: parse legacy manifest\n\nCaused by:\n    invalid length 2097152, expected a key of "
       "at most 1048576 bytes\n",
       "error 58 bytes: a key of the manifest's files is longer than 1048576 bytes"},
      {"not JSON from its first byte, one byte past the bound", "x", strings,
       limit / strings.size(), "", 1,
       "Error: manifest " + std::string("{url}") + " is larger than the limit of 536870912 bytes\n",
       "/channels/live.json: Body Too Large: body exceeds 536870912 bytes"},
      {"a JSON fault at the end, exactly at the bound", "[\"x\"", strings,
       limit / strings.size() - 1, "", 1,
       "Error: parse manifest json\n\nCaused by:\n    syntax error while parsing array - "
       "unexpected end of input; expected ']' at line 1 column 536870913\n",
       "Failed to read JSON: parse error at line 1, column 536870913: syntax error while parsing "
       "array - unexpected end of input; expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultServer server;
    const std::string body = gzip_repeated(c.head, c.unit, c.units, c.tail);
    ASSERT_FALSE(body.empty());
    server.set("/channels/live.json", {.body = body, .content_encoding = "gzip"});
    testing::TempDir dir;

    const auto measured = run_measured(patch_args(dir / "game", server.url(), std::nullopt));
    EXPECT_EQ(measured.run.status, c.status) << measured.run.err;
    std::string err = c.err;
    if (const auto at = err.find("{url}"); at != err.npos) {
      err.replace(at, 5, server.url() + "/channels/live.json");
    }
    EXPECT_EQ(measured.run.err, err);

    const fs::path report = dir / "check-peak-kib";
    const auto check = testing::run_process(
        {VANTAE_PEAK_RSS_BIN, report.string(), VANTAE_REMOTE_CHECK_BIN, server.url(), "live"});
    EXPECT_EQ(check.status, 0);
    EXPECT_THAT(check.out, HasSubstr(c.check));
    const auto check_kib = read_file(report);
    ASSERT_TRUE(check_kib);
    // Whatever the body, under the bound: a quarter of it.
    EXPECT_LT(measured.peak_mib, 128);
    EXPECT_LT(std::stod(*check_kib) / 1024.0, 128);
  }
}

}  // namespace
}  // namespace vantae::e2e
