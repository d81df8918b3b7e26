#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel_maker.h"
#include "child_process.h"
#include "config.h"
#include "fake_shell.h"
#include "fault_server.h"
#include "nginx_server.h"
#include "patch_runner.h"
#include "settings_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::testing::FakeAppHandle;
using namespace std::chrono_literals;

// A signed channel "live" at version 1.0.0 on nginx, and launcher settings pointing at it.
class RealPatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = vantae::testing::SigningKey::generate();
    ASSERT_TRUE(key);
    public_key_ = key->public_key_base64();
    auto manifest = vantae::testing::make_manifest("vantae", "live", "1.0.0");
    ASSERT_TRUE(vantae::testing::add_blob(server_root(), manifest, "QelVantae",
                                          std::string(300 * 1024, 'g'), true));
    ASSERT_TRUE(vantae::testing::add_blob(server_root(), manifest, "data/readme.txt",
                                          "caf\xC3\xA9 \"quoted\"\n"));
    ASSERT_TRUE(vantae::testing::write_channel(server_root(), "live", manifest, &*key));
    auto server = vantae::testing::NginxServer::start(server_root());
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  fs::path server_root() const { return home_.root() / "server"; }

  LauncherConfig config_for(const fs::path& install_dir) const {
    LauncherConfig config = testing::sample_config(home_.root());
    config.install_dir = install_dir.string();
    config.server = server_->url();
    config.channel = "live";
    config.trusted_public_key = "  " + public_key_ + "\n";
    config.patcher_path = VANTAE_PATCHER_BIN;
    config.prune = false;
    return config;
  }

  // Starts a run that is to fail and waits for its end: the "stderr" lines relayed, and whether
  // the end event said error with code 1.
  struct FailedRun {
    std::vector<std::string> stderr_lines;
    bool ended_with_error = false;
  };
  FailedRun run_to_failure() {
    FailedRun run;
    EXPECT_TRUE(start_patch(app_, state_));
    EXPECT_TRUE(app_->wait_for_event("status-update", 60s));
    EXPECT_TRUE(app_->wait_until(
        [](const auto& events) {
          for (const auto& e : events) {
            if (e.text.find(R"("type":"stderr")") != std::string::npos) return true;
          }
          return false;
        },
        30s));
    for (const auto& e : app_->events_named("patch-event")) {
      if (e.payload.is_object() && e.payload.value("type", "") == "stderr") {
        run.stderr_lines.push_back(e.payload["line"].get<std::string>());
      }
    }
    for (const auto& e : app_->events()) {
      run.ended_with_error |= e.text == R"({"code":1,"type":"error"})";
    }
    return run;
  }

  testing::SettingsHome home_;
  std::string public_key_;
  std::unique_ptr<vantae::testing::NginxServer> server_;
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  PatchState state_;
};

TEST_F(RealPatcherTest, InstallRunIsRelayedInOrderThenDoneThenStatus) {
  home_.write(config_to_pretty_json(config_for(home_.root() / "install")));
  auto started = start_patch(app_, state_);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(app_->wait_for_event("status-update", 60s));
  // The watcher does not wait for the relays: the last lines may come after the status.
  auto has_line = [](const std::string& type) {
    return [type](const std::vector<shell::testing::EmittedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) {
        return e.payload.is_object() && e.payload.value("line", "").rfind(type, 0) == 0;
      });
    };
  };
  ASSERT_TRUE(app_->wait_until(has_line("patched 'live' to version '1.0.0'"), 30s));

  auto events = app_->events();
  EXPECT_EQ(events.front().text, R"({"line":"Starting live","type":"start"})");
  std::vector<std::string> relayed;  // the patcher's event types, repeats folded
  std::vector<std::string> ends;     // end event and status, in their order
  for (const auto& e : events) {
    if (e.name == "status-update") {
      ends.push_back("status-update");
    } else if (e.payload.contains("code")) {
      ends.push_back(e.text);
    } else if (e.payload.value("type", "") != "start") {
      std::string type = e.payload.value("type", "?");
      if (type == "message") continue;  // console lines, checked by the patcher's own tests
      if (relayed.empty() || relayed.back() != type) relayed.push_back(type);
    }
  }
  // Every stdout line of the patcher is one of its JSON events: no "stdout" fall-backs, and
  // nothing on standard error.
  EXPECT_EQ(relayed, (std::vector<std::string>{"manifest", "file_start", "progress", "file_done",
                                               "file_start", "progress", "file_done", "complete"}));
  EXPECT_EQ(ends, (std::vector<std::string>{R"({"code":0,"type":"done"})", "status-update"}));

  const Json status = app_->events_named("status-update").back().payload;
  EXPECT_EQ(status["patching"], false);
  EXPECT_EQ(status["state"], (Json{{"channel", "live"}, {"version", "1.0.0"}}));
  EXPECT_EQ(status["remote"]["version"], "1.0.0");
  EXPECT_EQ(status["updateAvailable"], false);
  EXPECT_TRUE(fs::exists(home_.root() / "install" / "data" / "readme.txt"));
}

TEST_F(RealPatcherTest, RelayedEventsAreThePatchersOwnBytes) {
  // The patcher run directly: each of its lines, passed through the relay's re-serialisation,
  // must come out byte for byte as it went in.
  std::vector<std::string> argv = {VANTAE_PATCHER_BIN};
  for (auto& arg : patcher_arguments(config_for(home_.root() / "direct"))) argv.push_back(arg);
  const auto run = vantae::testing::run_process(argv);
  EXPECT_EQ(run.status, 0) << run.err;

  std::istringstream lines(run.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    auto payload = relay_payload(line, StreamKind::kStdout);
    ASSERT_TRUE(payload) << line;
    EXPECT_EQ(payload->dump(), line);
    ++count;
  }
  EXPECT_GT(count, 5);
}

TEST_F(RealPatcherTest, FailedRunRelaysItsErrorThenErrorEvent) {
  LauncherConfig config = config_for(home_.root() / "install");
  config.channel = "missing";
  home_.write(config_to_pretty_json(config));
  const FailedRun run = run_to_failure();
  bool saw_error_line = false;
  for (const std::string& line : run.stderr_lines) saw_error_line |= line.rfind("Error: ", 0) == 0;
  EXPECT_TRUE(saw_error_line);
  EXPECT_TRUE(run.ended_with_error);
}

// A patcher already at work on the install folder (started by hand, or by another launcher): the
// launcher's run is refused by it and shows that like any failed run.
TEST_F(RealPatcherTest, RunWhileAnotherPatcherWorksOnTheFolderIsReportedAsFailed) {
  const std::string blob = std::string(100000, 'b');
  auto manifest = vantae::testing::make_manifest("vantae", "live", "1.0.0");
  manifest.files["big.bin"] = {blob.size(), vantae::testing::sha256_hex(blob), false};
  vantae::testing::FaultServer server;
  server.set("/channels/live.json",
             {.body = *vantae::testing::manifest_document(manifest, nullptr)});
  const std::string blob_path = "/blobs/" + vantae::testing::sha256_hex(blob);
  server.set(blob_path, {.body = blob, .stall_after = 1000});
  const fs::path install = home_.root() / "install";
  vantae::testing::ChildProcess first(std::vector<std::string>{
      VANTAE_PATCHER_BIN, "--install-dir", install.string(), "--server", server.url()});
  for (int i = 0; i < 3000 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().size(), 2u) << "the first patcher never reached its download";

  LauncherConfig config = config_for(install);
  config.server = server.url();
  config.trusted_public_key = "";
  home_.write(config_to_pretty_json(config));
  const FailedRun run = run_to_failure();
  ASSERT_FALSE(run.stderr_lines.empty());
  EXPECT_EQ(run.stderr_lines.front(), "Error: another update is running in " + install.string());
  EXPECT_TRUE(run.ended_with_error);
  EXPECT_FALSE(first.try_wait()) << "the first patcher goes on";
}

}  // namespace
}  // namespace launcher
