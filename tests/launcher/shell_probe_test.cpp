// The shell's script API, permission layer, events, asset scheme and origin lock, exercised by a
// probe page in a real WebKitGTK window on Xvfb.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "file_content.h"
#include "launcher_env.h"
#include "temp_dir.h"
#include "x11.h"

namespace vantae::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Parses with exceptions turned off, so a missing or malformed report gives a discarded value that
// fails the test's checks instead of throwing out of the test.
json read_json(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in, nullptr, false);
}

// EVP_DecodeBlock writes three bytes for every four characters and counts padding positions as
// zero bytes, so the length is trimmed by the number of trailing '=' signs: "AAE=" decodes to n =
// 3, padding 1, leaving the two bytes 0x00 0x01. A negative result returns a marker string that
// cannot equal the expected file.
std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "<invalid base64>";
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

class ShellProbe : public ::testing::Test {
 protected:
  // Each test gets its own Xvfb, temp folder and complete probe run; the tests themselves only
  // read the report files the run left in out_.
  void SetUp() override {
    xvfb_ = Xvfb::start();
    ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
    fs::create_directories(out_);
    ChildProcess probe({VANTAE_SHELL_PROBE_BIN, VANTAE_PROBE_DIR, out_.string()},
                       {.env = shell_environment(xvfb_->display(), temp_ / "config"),
                        .out = Output::kFile,
                        .err = Output::kFile,
                        .out_file = temp_ / "probe.out",
                        .err_file = temp_ / "probe.err"});
    // stderr is read only after the wait, so failure messages carry everything the probe printed.
    status_ = probe.wait(std::chrono::seconds(90));
    stderr_ = file_content(temp_ / "probe.err");
  }

  json report(const std::string& name) { return read_json(out_ / (name + ".json")); }

  TempDir temp_{"vantae-probe-"};
  fs::path out_ = temp_ / "out";
  std::unique_ptr<Xvfb> xvfb_;
  std::optional<int> status_;
  std::string stderr_;
};

TEST_F(ShellProbe, PageCallsCommandsThroughThePermissionLayer) {
  ASSERT_EQ(status_, 0) << "the probe must end by closing its window; stderr:\n" << stderr_;
  // An "error" report stops the test at once, and its content is printed as the reason.
  ASSERT_FALSE(fs::exists(out_ / "error.json")) << report("error");
  json calls = report("calls");
  ASSERT_TRUE(calls.is_object());
  EXPECT_EQ(calls["apiFound"], true);

  // Window changes outside the capability are refused, and the window stays as it was.
  for (const char* name : {"minimize", "close", "setSize", "setPosition"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(calls[name].contains("err")) << calls[name];
    EXPECT_NE(calls[name]["err"].get<std::string>().find("not allowed"), std::string::npos);
  }
  EXPECT_EQ(calls["innerSize"]["ok"], (json{{"width", 752}, {"height", 399}}));

  EXPECT_EQ(calls["version"]["ok"], "0.1.0");
  EXPECT_EQ(calls["title"]["ok"], "QEL Vantae");
  EXPECT_EQ(calls["isResizable"]["ok"], false);
  EXPECT_EQ(calls["toggleMaximize"]["ok"], nullptr);
  EXPECT_EQ(calls["isMaximized"]["ok"], false) << "a window that cannot resize keeps its size";
  // Built-in commands are refused under their full "shell:" name, while the page's own commands
  // reach handle(), which returns false for GET_STATUS, so the shell answers with "not found".
  EXPECT_EQ(calls["unknownBuiltin"]["err"], "Command shell:window.explode not found");

  EXPECT_EQ(calls["unknown"]["err"], "Command GET_STATUS not found");
  // The text holds an accented letter, the line separator U+2028 and quotes, so escaping is
  // checked both on the way to handle() and back out of its dump().
  EXPECT_EQ(calls["echo"]["ok"],
            (json{{"text", "h\u00e9 \u2028 \"q\""}, {"n", 1.5}, {"list", {nullptr, true}}}));
  EXPECT_EQ(calls["noArgs"]["ok"], json::object());
  EXPECT_EQ(calls["rejected"]["err"], "the probe's failure");
  // handle() turns the RawBytes argument into a JSON array, so the bytes 0, 1, 255 come back as
  // numbers.
  EXPECT_EQ(calls["raw"]["ok"], (json{0, 1, 255}));
}

TEST_F(ShellProbe, EventsFromAnotherThreadArriveInOrderAsRecords) {
  ASSERT_EQ(status_, 0) << stderr_;
  json events = report("events");
  // The ticks come from the detached thread started by "emit_from_thread", not from the command
  // thread that answered the call.
  EXPECT_EQ(events["count"], 500);
  EXPECT_EQ(events["inOrder"], true);
  EXPECT_EQ(events["first"]["event"], "tick");
  EXPECT_EQ(events["first"]["payload"], (json{{"n", 0}}));
  EXPECT_EQ(events["pageEventsSeen"], 1) << "one delivery before unlisten, none after";
}

TEST_F(ShellProbe, QueuedCallsWaitInOrderWhileTheEventLoopAnswers) {
  ASSERT_EQ(status_, 0) << stderr_;
  json queue = report("queue");
  // "hold" occupies the command thread; the built-in call and "release", which runs on the event
  // loop, answer meanwhile, and only then do "hold" and the three queued "emit_and_answer" calls
  // answer, in the order they were sent.
  EXPECT_EQ(queue["order"],
            (json{"builtin", "release", "hold true", "answer 1", "answer 2", "answer 3"}));
  EXPECT_EQ(queue["steps"], (json{1, 2, 3}));
}

TEST_F(ShellProbe, AssetsAreServedDecompressedWithTheirTypes) {
  ASSERT_EQ(status_, 0) << stderr_;
  json assets = report("assets");
  const fs::path page = VANTAE_PAGE_DIR;
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c : {Case{"/index.html", "text/html; charset=utf-8"},
                        Case{"/styles.css", "text/css; charset=utf-8"},
                        Case{"/launcher-bridge.js", "text/javascript; charset=utf-8"},
                        Case{"/renderer.js", "text/javascript; charset=utf-8"},
                        Case{"/assets/background.png", "image/png"},
                        Case{"/assets/icon.ico", "image/vnd.microsoft.icon"}}) {
    SCOPED_TRACE(c.path);
    const json& served = assets[c.path];
    EXPECT_EQ(served["status"], 200);
    EXPECT_EQ(served["type"], c.type);
    // The page folder holds the files uncompressed, so equal bytes show that the scheme
    // decompressed what the probe embedded.
    std::string expected = file_content(page / (std::string(c.path).substr(1)));
    std::string got = base64_decode(served["base64"].get<std::string>());
    // Sizes are compared first so a mismatch is readable; the byte comparison below avoids
    // printing binary content.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "served bytes differ from the page folder's file";
  }
  EXPECT_EQ(assets["/missing.js"]["status"], 404);
  EXPECT_EQ(assets["/"]["status"], 200);
  EXPECT_EQ(assets["/"]["type"], "text/html; charset=utf-8");
}

TEST_F(ShellProbe, OtherOriginsAndNewWindowsAreRefused) {
  ASSERT_EQ(status_, 0) << stderr_;
  EXPECT_EQ(report("window-open")["opened"], false);
  // The page's attempt to leave its origin leaves it on probe.html under the vantae scheme.
  EXPECT_EQ(report("navigation")["href"], "vantae://localhost/probe.html");
}

}  // namespace
}  // namespace vantae::testing
