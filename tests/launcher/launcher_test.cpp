// VantaeLauncher for real: its window on Xvfb, driven by pointer input at the page's known
// coordinates, against nginx or the fault server, with the built patcher as its child. What the
// tests observe are the effects a user would see: the window, files, processes, screenshots.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "channel_maker.h"
#include "fault_server.h"
#include "file_content.h"
#include "launcher_env.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "x11.h"

namespace vantae::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Points of the page in window coordinates (the window is 752 x 399; see the page's styles).
struct Point {
  int x;
  int y;
};
constexpr Point kTitleBar{200, 20};
constexpr Point kMinimizeButton{671, 20};
constexpr Point kCloseButton{725, 20};
constexpr Point kInstallButton{376, 352};  // also "Resume" in the paused view
constexpr Point kPlayButton{376, 361};     // where the install button is in the install view
constexpr Point kPauseButton{376, 323};
constexpr Point kTestCenterButton{106, 361};
// Points of the page where no view has text, an edge or a control.
constexpr Point kPlainPoints[] = {{200, 20},  {100, 120}, {376, 120}, {650, 120},
                                  {200, 200}, {550, 200}, {150, 300}, {600, 300}};

// The page's background colour (styles.css), which the window shows until the page paints.
constexpr std::uint32_t kPageBackground = 0x07090b;

bool near_white(std::uint32_t rgb) {
  return ((rgb >> 16) & 0xff) >= 0xf0 && ((rgb >> 8) & 0xff) >= 0xf0 && (rgb & 0xff) >= 0xf0;
}

// The Pause button of the page's starting layout (before its first status every section
// shows), red-brown where the page behind it is blue.
bool shows_pause_button(std::uint32_t rgb) { return ((rgb >> 16) & 0xff) > (rgb & 0xff) + 10; }

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = Xvfb::start();
    ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
    auto key = SigningKey::generate();
    ASSERT_TRUE(key) << key.error().message();
    key_ = std::make_unique<SigningKey>(std::move(*key));
    fs::create_directories(install_);
    std::ofstream(game_) << "#!/bin/sh\necho started > '" << game_marker_.string() << "'\n";
    fs::permissions(game_, fs::perms::owner_all);
  }

  void TearDown() override {
    if (HasFailure() && launcher_) {
      screenshot(xvfb_->display(), artifact_dir() / (test_name() + "-failure.png"));
    }
    launcher_.reset();
    if (HasFailure()) {
      std::cerr << "launcher stderr:\n" << file_content(temp_ / "launcher.err") << "\n";
    }
  }

  static std::string test_name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // A channel "live" with a game file and one data file of `data_size` bytes. The game program
  // itself is a script beside the install folder that records that it was started (the patcher
  // does not set file modes).
  Manifest make_game_manifest(const fs::path& server_root, std::size_t data_size) {
    Manifest manifest = make_manifest("qel-vantae", "live", "1.0.0");
    EXPECT_TRUE(add_blob(server_root, manifest, "QelVantae.dat", "game build 1.0.0\n"));
    std::string data(data_size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
    data_ = data;
    EXPECT_TRUE(add_blob(server_root, manifest, "data/pak0.bin", data));
    return manifest;
  }

  void write_settings(const std::string& server) {
    nlohmann::json config = {
        {"installDir", install_.string()},
        {"gameExe", game_.string()},
        {"testCenterExe", (install_ / "QelVantae_TC").string()},
        {"settingsExe", (install_ / "QelSettings").string()},
        {"patcherPath", VANTAE_PATCHER_BIN},
        {"server", server},
        {"channel", "live"},
        {"trustedPublicKey", key_->public_key_base64()},
        {"prune", false},
    };
    fs::create_directories(config_home_ / "QEL Vantae");
    std::ofstream(config_home_ / "QEL Vantae" / "launcher.config.json") << config.dump(2);
  }

  // Starts the launcher; `args` are handed over and must not matter.
  void spawn_launcher(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {VANTAE_LAUNCHER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    launcher_ = std::make_unique<ChildProcess>(
        argv, ChildOptions{.env = shell_environment(xvfb_->display(), config_home_),
                           .out = Output::kFile,
                           .err = Output::kFile,
                           .out_file = temp_ / "launcher.out",
                           .err_file = temp_ / "launcher.err"});
  }

  // Starts the launcher and waits for its window.
  WindowInfo start_launcher(const std::vector<std::string>& args = {}) {
    spawn_launcher(args);
    auto window = find_window(xvfb_->display(), "QEL Vantae", seconds(60));
    EXPECT_TRUE(window) << "no window; stderr:\n" << file_content(temp_ / "launcher.err");
    return window.value_or(WindowInfo{});
  }

  // The page asks for its first status at load, which checks the channel on the server.
  void wait_for_first_status(const std::function<bool()>& manifest_requested) {
    ASSERT_TRUE(eventually(manifest_requested, seconds(60))) << "the page never asked for status";
    std::this_thread::sleep_for(milliseconds(1500));
  }

  void press(const WindowInfo& window, Point point) {
    click(xvfb_->display(), window.x + point.x, window.y + point.y);
  }

  std::vector<pid_t> patchers() const { return children_named(launcher_->pid(), "vantae-patcher"); }

  fs::path state_file() const { return install_ / ".vantae-patch" / "state.json"; }

  TempDir temp_{"vantae-launcher-"};
  fs::path config_home_ = temp_ / "config";
  fs::path install_ = temp_ / "install";
  fs::path game_ = temp_ / "QelVantae";
  fs::path game_marker_ = temp_ / "game-started";
  std::string data_;
  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<SigningKey> key_;
  std::unique_ptr<ChildProcess> launcher_;
};

// How many pixels of a fresh screenshot (saved as `file`) differ from `reference`.
long pixels_differing(const std::string& display, const fs::path& reference, const fs::path& file) {
  if (!screenshot(display, file)) return -1;
  RunResult result = run_process(
      {"/usr/bin/compare", "-metric", "AE", reference.string(), file.string(), "null:"});
  try {
    return std::stol(result.err);
  } catch (const std::exception&) {
    return -1;
  }
}

bool nginx_served(const NginxServer& server, const std::string& uri) {
  for (const AccessLogEntry& entry : server.access_log()) {
    if (entry.uri == uri) return true;
  }
  return false;
}

bool fault_server_saw(const FaultServer& server, const std::string& path) {
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == path) return true;
  }
  return false;
}

TEST_F(Launcher, WindowIsFramelessFixedSizeAndMovesOnlyByItsTitleBar) {
  TempDir root("vantae-channel-");
  Manifest manifest = make_game_manifest(root.path(), 1024);
  ASSERT_TRUE(write_channel(root.path(), "live", manifest, key_.get()));
  auto nginx = NginxServer::start(root.path());
  ASSERT_TRUE(nginx) << nginx.error().message();
  write_settings((*nginx)->url());

  WindowInfo window = start_launcher({"--ignored", "argument"});
  ASSERT_FALSE(window.id.empty());
  EXPECT_EQ(window.width, 752);
  EXPECT_EQ(window.height, 399);
  RunResult props = run_x(xvfb_->display(), {"/usr/bin/xprop", "-id", window.id});
  EXPECT_NE(props.out.find("program specified minimum size: 752 by 399"), std::string::npos)
      << props.out;
  EXPECT_NE(props.out.find("program specified maximum size: 752 by 399"), std::string::npos);
  // Motif hints with the decorations flag set and no decorations: no system frame.
  EXPECT_NE(props.out.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << props.out;
  RunResult icon = run_x(xvfb_->display(),
                         {"/usr/bin/xprop", "-id", window.id, "-notype", "32c", "_NET_WM_ICON"});
  EXPECT_EQ(icon.out.rfind("_NET_WM_ICON = 256, 256, ", 0), 0u)
      << "the window has no 256 x 256 icon: " << icon.out.substr(0, 80);

  wait_for_first_status([&] { return nginx_served(**nginx, "/channels/live.json"); });
  const fs::path ready = artifact_dir() / "ready-view.png";
  ASSERT_TRUE(screenshot(xvfb_->display(), ready));

  // A right click shows no menu (the web view's own would offer Back, Forward, Stop, Reload).
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "mousemove", std::to_string(window.x + 300),
                           std::to_string(window.y + 200)});
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "click", "3"});
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(pixels_differing(xvfb_->display(), ready, temp_ / "right-click.png"), 0);
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "key", "Escape"});

  // Zoom shortcuts leave the page as it was, though keys do reach it: Ctrl+comma opens the
  // settings dialog.
  for (const char* keys : {"ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+0"}) {
    run_x(xvfb_->display(), {"/usr/bin/xdotool", "key", keys});
  }
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"});
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(pixels_differing(xvfb_->display(), ready, temp_ / "zoomed.png"), 0);
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "key", "ctrl+comma"});
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_GT(pixels_differing(xvfb_->display(), ready, temp_ / "dialog.png"), 1000);
  run_x(xvfb_->display(), {"/usr/bin/xdotool", "key", "Escape"});
  std::this_thread::sleep_for(milliseconds(300));

  drag(xvfb_->display(), window.x + kTitleBar.x, window.y + kTitleBar.y,
       window.x + kTitleBar.x + 120, window.y + kTitleBar.y + 90);
  auto moved = find_window(xvfb_->display(), "QEL Vantae", seconds(5));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, window.x + 120);
  EXPECT_EQ(moved->y, window.y + 90);

  // A press that starts on either window button and leaves it neither drags nor clicks.
  for (Point button : {kMinimizeButton, kCloseButton}) {
    SCOPED_TRACE(button.x);
    drag(xvfb_->display(), moved->x + button.x, moved->y + button.y, moved->x + button.x - 150,
         moved->y + button.y + 120);
    auto after = find_window(xvfb_->display(), "QEL Vantae", seconds(5));
    ASSERT_TRUE(after) << "the window went away";
    EXPECT_EQ(after->x, moved->x);
    EXPECT_EQ(after->y, moved->y);
  }
  EXPECT_FALSE(launcher_->try_wait()) << "the launcher ended";
}

TEST_F(Launcher, InstallRunsThePatcherToTheEndAndPlayStartsTheGame) {
  TempDir root("vantae-channel-");
  Manifest manifest = make_game_manifest(root.path(), 3 * 1024 * 1024);
  ASSERT_TRUE(write_channel(root.path(), "live", manifest, key_.get()));
  auto nginx = NginxServer::start(root.path());
  ASSERT_TRUE(nginx) << nginx.error().message();
  write_settings((*nginx)->url());

  WindowInfo window = start_launcher();
  ASSERT_FALSE(window.id.empty());
  wait_for_first_status([&] { return nginx_served(**nginx, "/channels/live.json"); });

  press(window, kInstallButton);
  ASSERT_TRUE(eventually([&] { return fs::exists(state_file()); }, seconds(120)))
      << "the patcher did not finish";
  ASSERT_TRUE(eventually([&] { return patchers().empty(); }, seconds(30)));
  EXPECT_EQ(file_content(install_ / "data" / "pak0.bin"), data_);
  // The end of the run is followed by a fresh status, which turns the view to Play.
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_TRUE(screenshot(xvfb_->display(), artifact_dir() / "launch-view.png"));

  // In the install view this point is the install button; only the launch view's Play button
  // starts the game.
  press(window, kPlayButton);
  EXPECT_TRUE(eventually([&] { return fs::exists(game_marker_); }, seconds(20)))
      << "Play did not start the game";
  EXPECT_FALSE(launcher_->try_wait()) << "the launcher ended";
}

TEST_F(Launcher, PauseStopsThePatcherMidDownloadAndResumeFinishesTheFile) {
  TempDir root("vantae-channel-");
  Manifest manifest = make_game_manifest(root.path(), 1024 * 1024);
  auto document = manifest_document(manifest, key_.get());
  ASSERT_TRUE(document);
  std::string data_blob = "/blobs/" + sha256_hex(data_);
  FaultServer server;
  server.set("/channels/live.json", {.body = *document});
  for (const auto& [key, file] : manifest.files) {
    std::string body = file_content(root.path() / "blobs" / file.sha256);
    FaultRoute route{.body = body};
    if (body == data_) route.stall_after = 256 * 1024;
    server.set("/blobs/" + file.sha256, route);
  }
  write_settings(server.url());

  WindowInfo window = start_launcher();
  ASSERT_FALSE(window.id.empty());
  wait_for_first_status([&] { return fault_server_saw(server, "/channels/live.json"); });

  press(window, kInstallButton);
  ASSERT_TRUE(eventually([&] { return fault_server_saw(server, data_blob); }, seconds(60)));
  ASSERT_EQ(patchers().size(), 1u);
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(screenshot(xvfb_->display(), artifact_dir() / "patching-view.png"));

  press(window, kPauseButton);
  ASSERT_TRUE(eventually([&] { return patchers().empty(); }, seconds(20)))
      << "Pause did not stop the patcher";
  EXPECT_FALSE(fs::exists(state_file()));
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(screenshot(xvfb_->display(), artifact_dir() / "paused-view.png"));

  server.set(data_blob, {.body = data_});
  press(window, kInstallButton);  // now reads "Resume"
  ASSERT_TRUE(eventually([&] { return fs::exists(state_file()); }, seconds(120)))
      << "the resumed run did not finish";
  EXPECT_EQ(file_content(install_ / "data" / "pak0.bin"), data_);
  std::string last_range;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == data_blob) last_range = request.range;
  }
  EXPECT_EQ(last_range.rfind("bytes=", 0), 0u) << "the resumed download did not continue";
}

TEST_F(Launcher, CloseButtonEndsTheLauncherWithZeroAndLeavesThePatcherRunning) {
  // The patcher outlives the launcher; as the subreaper this test can see it end and reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir root("vantae-channel-");
  Manifest manifest = make_game_manifest(root.path(), 1024 * 1024);
  auto document = manifest_document(manifest, key_.get());
  ASSERT_TRUE(document);
  std::string data_blob = "/blobs/" + sha256_hex(data_);
  auto server = std::make_unique<FaultServer>();
  server->set("/channels/live.json", {.body = *document});
  for (const auto& [key, file] : manifest.files) {
    std::string body = file_content(root.path() / "blobs" / file.sha256);
    FaultRoute route{.body = body};
    if (body == data_) route.stall_after = 64 * 1024;
    server->set("/blobs/" + file.sha256, route);
  }
  write_settings(server->url());

  WindowInfo window = start_launcher();
  ASSERT_FALSE(window.id.empty());
  wait_for_first_status([&] { return fault_server_saw(*server, "/channels/live.json"); });
  press(window, kInstallButton);
  ASSERT_TRUE(eventually([&] { return !patchers().empty(); }, seconds(60)));
  pid_t patcher = patchers().front();
  // Close only once the patcher sits in the stalled download: until then it prints lines,
  // and the first one after the launcher is gone would end it at once, as it should.
  ASSERT_TRUE(eventually([&] { return fault_server_saw(*server, data_blob); }, seconds(60)));
  std::this_thread::sleep_for(milliseconds(500));

  press(window, kCloseButton);
  EXPECT_EQ(launcher_->wait(seconds(20)), 0);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(process_alive(patcher)) << "closing the launcher ended the patcher";

  // With the server gone its download fails and it ends by itself.
  server->stop();
  int status = -1;
  bool ended = eventually(
      [&] {
        int raw = 0;
        if (waitpid(patcher, &raw, WNOHANG) != patcher) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      seconds(60));
  if (!ended) ::kill(patcher, SIGKILL);
  EXPECT_TRUE(ended);
  // Its own end: 101 when a progress line found no reader, 1 when the failed download was
  // reported first; never a signal from the launcher.
  EXPECT_TRUE(status == 1 || status == 101) << status;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(Launcher, NeverShowsWhiteBeforeThePagePaints) {
  TempDir root("vantae-channel-");
  Manifest manifest = make_game_manifest(root.path(), 1024);
  ASSERT_TRUE(write_channel(root.path(), "live", manifest, key_.get()));
  auto nginx = NginxServer::start(root.path());
  ASSERT_TRUE(nginx) << nginx.error().message();
  write_settings((*nginx)->url());
  auto screen = ScreenReader::open(xvfb_->display());
  ASSERT_NE(screen, nullptr);

  spawn_launcher();
  auto window = screen->wait_viewable("QEL Vantae", seconds(60));
  ASSERT_TRUE(window) << file_content(temp_ / "launcher.err");
  // Every frame from the window's mapping to the page's first paint: at first nothing may be
  // drawn yet (black), then the page's colour, then the page; never white.
  bool page_painted = false;
  bool background_seen = false;
  std::vector<std::string> white;
  auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (!page_painted && std::chrono::steady_clock::now() < deadline) {
    page_painted = true;
    for (Point point : kPlainPoints) {
      auto rgb = screen->pixel(window->x + point.x, window->y + point.y);
      ASSERT_TRUE(rgb);
      if (near_white(*rgb)) {
        white.push_back(std::to_string(point.x) + "," + std::to_string(point.y));
      }
      background_seen = background_seen || *rgb == kPageBackground;
      page_painted = page_painted && *rgb != kPageBackground && *rgb != 0;
    }
  }
  EXPECT_TRUE(page_painted) << "the page never painted";
  EXPECT_TRUE(white.empty()) << "white at " << white.size() << " samples, first at "
                             << white.front();
  EXPECT_TRUE(background_seen) << "the window painted nothing before the page";
}

TEST_F(Launcher, StaysLiveWhileTheUpdateCheckWaitsForASilentServer) {
  FaultServer server;
  server.set("/channels/live.json", {.silent = true});
  write_settings(server.url());
  auto screen = ScreenReader::open(xvfb_->display());
  ASSERT_NE(screen, nullptr);

  const auto started = std::chrono::steady_clock::now();
  spawn_launcher();
  auto window = screen->wait_viewable("QEL Vantae", seconds(60));
  ASSERT_TRUE(window) << file_content(temp_ / "launcher.err");
  auto pause_button = [&] {
    auto rgb = screen->pixel(window->x + kPauseButton.x, window->y + kPauseButton.y);
    return rgb && shows_pause_button(*rgb);
  };
  // The page asks for its status as it loads, and the answer takes the check's whole 5 seconds;
  // meanwhile the window shows the page's starting layout.
  ASSERT_TRUE(
      eventually([&] { return fault_server_saw(server, "/channels/live.json"); }, seconds(60)))
      << "the page never asked for its status";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(pause_button, seconds(1)))
      << "the starting layout was not painted while the check waited";
  std::cerr << "start to painted layout: "
            << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";

  // Test Center checks the status first: a second call queued behind the waiting one, which
  // keeps the checks busy for 10 s from the first request.
  press(*window, kTestCenterButton);
  drag(xvfb_->display(), window->x + kTitleBar.x, window->y + kTitleBar.y,
       window->x + kTitleBar.x + 120, window->y + kTitleBar.y + 90);
  auto moved = find_window(xvfb_->display(), "QEL Vantae", seconds(5));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, window->x + 120);
  EXPECT_EQ(moved->y, window->y + 90);

  ASSERT_LT(std::chrono::steady_clock::now() - asked, seconds(9))
      << "too slow to press Close while a check still waits";
  press(*moved, kCloseButton);
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher_->wait(milliseconds(500)), 0)
      << "Close took effect only "
      << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - pressed)
             .count()
      << " ms after the press";
}

TEST(LauncherStartup, WithoutADisplayExitsWith101AndAReport) {
  TempDir config("vantae-config-");
  EnvChanges env = shell_environment("", config.path());
  env["DISPLAY"] = std::nullopt;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{VANTAE_LAUNCHER_BIN},
        std::vector<std::string>{VANTAE_LAUNCHER_BIN, "--display", ":0", "x"}}) {
    SCOPED_TRACE(argv.size());
    RunResult result = run_process(argv, {.env = env}, seconds(60));
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.err.find("fatal error in thread 'main' at "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cannot open the display"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace vantae::testing
