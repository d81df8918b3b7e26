// The Windows launcher under Wine on a private Xvfb display. The WebView2 runtime cannot run
// here, so a copy of VantaeLauncher.exe gets the stand-in WebView2Loader.dll beside it
// (launcher/windows/stand_ins/webview2), which plays the runtime's side from a script that the
// test appends to and records what the shell does. The page's calls go through it as the page's
// script sends them; the patch server is nginx on loopback and the patcher the Windows one.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "channel_maker.h"
#include "child_process.h"
#include "file_content.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "x11.h"

namespace vantae::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kOrigin[] = "https://vantae.localhost";
constexpr char kPage[] = "https://vantae.localhost/index.html";

// The path as a Windows program under Wine names it (drive Z: is the root).
std::string win_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string base64_decode(const std::string& text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// The Wine prefix these tests share (CTest runs them one at a time), made on first use without a
// display; each test ends the prefix's Wine session before its own display goes.
const fs::path& wine_prefix() {
  static const fs::path prefix = [] {
    fs::path made = VANTAE_WINE_PREFIX;
    RunResult result = run_process({VANTAE_WINE_RUN, "cmd", "/c", "exit", "0"},
                                   {.env = {{"VANTAE_WINEPREFIX", made.string()}}}, seconds(240));
    EXPECT_EQ(result.status, 0) << "the Wine prefix could not be made: " << result.err;
    return made;
  }();
  return prefix;
}

// Wine gives its programs the prefix's own LOCALAPPDATA, whatever the environment says: the user's
// folder under drive_c/users, named for the user who runs Wine.
std::string wine_user() {
  for (const auto& entry : fs::directory_iterator(wine_prefix() / "drive_c" / "users")) {
    std::string name = entry.path().filename().string();
    if (name != "Public" && entry.is_directory()) return name;
  }
  return "root";
}

void end_wine_session() {
  run_process({"/usr/bin/wineserver", "-k"}, {.env = {{"WINEPREFIX", wine_prefix().string()}}},
              seconds(30));
}

class WineLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_prefix();
    xvfb_ = Xvfb::start();
    ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
    fs::remove_all(settings_folder());
    fs::create_directories(app_);
    fs::create_directories(install_);
    // A copy of the program with the stand-in beside it, in a folder of this test's own.
    fs::copy_file(VANTAE_WINDOWS_LAUNCHER, app_ / "VantaeLauncher.exe");
    fs::copy_file(VANTAE_WEBVIEW2_STAND_IN, app_ / "WebView2Loader.dll");
    std::ofstream(script_file_).flush();
  }

  void TearDown() override {
    if (launcher_ && !launcher_->try_wait()) launcher_->kill(SIGKILL);
    if (launcher_) launcher_->wait(seconds(10));
    end_wine_session();
    fs::remove_all(settings_folder());
    if (HasFailure()) {
      std::cerr << "launcher stderr:\n" << file_content(temp_ / "launcher.err") << "\n";
      // The whole record, for a look after the run.
      fs::path kept = fs::path(VANTAE_ARTIFACT_DIR) /
                      (::testing::UnitTest::GetInstance()->current_test_info()->name() +
                       std::string(".record"));
      fs::create_directories(kept.parent_path());
      fs::copy_file(record_file_, kept, fs::copy_options::overwrite_existing);
      std::cerr << "stand-in record: " << kept.string() << "\n";
    }
  }

  void write_settings(const std::string& server, const std::string& key) {
    Json config = {
        {"installDir", win_path(install_)},
        {"gameExe", win_path(game_)},
        {"testCenterExe", win_path(install_ / "QelVantae_TC.exe")},
        {"settingsExe", win_path(install_ / "QelSettings.exe")},
        {"patcherPath", win_path(VANTAE_WINDOWS_PATCHER)},
        {"server", server},
        {"channel", "live"},
        {"trustedPublicKey", key},
        {"prune", false},
    };
    fs::create_directories(settings_folder());
    std::ofstream(settings_folder() / "launcher.config.json") << config.dump(2);
  }

  // The settings folder, as this process and as the launcher name it.
  static fs::path settings_folder() {
    return wine_prefix() / "drive_c" / "users" / wine_user() / "AppData" / "Local" / "QEL Vantae";
  }
  static std::string settings_folder_in_wine() {
    return "C:\\users\\" + wine_user() + "\\AppData\\Local\\QEL Vantae";
  }

  // Appends steps to the stand-in's script; it follows the file as it grows.
  void script(const std::vector<Json>& steps) {
    std::ofstream out(script_file_, std::ios::app);
    for (const Json& step : steps) out << step.dump() << "\n";
  }

  std::uint64_t call(const std::string& command, Json args = Json::object(),
                     const std::string& source = kPage) {
    std::uint64_t id = next_id_++;
    script({{{"do", "post"},
             {"source", source},
             {"message", {{"id", id}, {"command", command}, {"args", std::move(args)}}}}});
    return id;
  }

  void start() {
    EnvChanges env = {
        {"WINEPREFIX", wine_prefix().string()},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"DISPLAY", xvfb_->display()},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"VANTAE_WEBVIEW2_SCRIPT", win_path(script_file_)},
        {"VANTAE_WEBVIEW2_RECORD", win_path(record_file_)},
    };
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/wine", (app_ / "VantaeLauncher.exe").string()},
        ChildOptions{.env = env,
                     .out = Output::kNull,
                     .err = Output::kFile,
                     .err_file = temp_ / "launcher.err"});
  }

  std::vector<Json> record() const {
    std::vector<Json> lines;
    for (const std::string& line : split_lines(file_content(record_file_))) {
      Json value = Json::parse(line, nullptr, false);
      if (value.is_object()) lines.push_back(std::move(value));
    }
    return lines;
  }

  std::vector<Json> recorded(const std::string& what) const {
    std::vector<Json> found;
    for (Json& line : record()) {
      if (line["what"] == what) found.push_back(std::move(line));
    }
    return found;
  }

  // The first record line of kind `what` for which `match` holds, waiting for it.
  std::optional<Json> wait_for(const std::string& what,
                               const std::function<bool(const Json&)>& match,
                               milliseconds timeout = seconds(40)) {
    std::optional<Json> found;
    eventually(
        [&] {
          for (const Json& line : recorded(what)) {
            if (match(line)) {
              found = line;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::optional<Json> wait_for(const std::string& what) {
    return wait_for(what, [](const Json&) { return true; });
  }

  // The shell's answer to call `id`, as the page receives it.
  std::optional<Json> answer(std::uint64_t id, milliseconds timeout = seconds(40)) {
    std::optional<Json> message;
    wait_for(
        "post",
        [&](const Json& line) {
          Json value = Json::parse(line["json"].get<std::string>(), nullptr, false);
          if (line["failed"] == true || !value.is_object() || value.value("id", 0ULL) != id) {
            return false;
          }
          message = value;
          return true;
        },
        timeout);
    return message;
  }

  // The events the page received, in order.
  std::vector<Json> events() const {
    std::vector<Json> found;
    for (const Json& line : recorded("post")) {
      Json value = Json::parse(line["json"].get<std::string>(), nullptr, false);
      if (line["failed"] == false && value.contains("event")) found.push_back(value);
    }
    return found;
  }

  int wait_exit(milliseconds timeout = seconds(40)) { return launcher_->wait(timeout); }
  std::string launcher_stderr() const { return file_content(temp_ / "launcher.err"); }

  TempDir temp_{"vantae-wine-launcher-"};
  fs::path app_ = temp_ / "app";
  fs::path install_ = temp_ / "install";
  fs::path game_ = temp_ / "game" / "QelVantae.exe";
  fs::path script_file_ = temp_ / "webview2.script";
  fs::path record_file_ = temp_ / "webview2.record";
  std::uint64_t next_id_ = 1;
  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<ChildProcess> launcher_;
};

bool has_setting(const std::vector<Json>& settings, const std::string& name, bool value) {
  for (const Json& line : settings) {
    if (line["name"] == name && line["value"] == value) return true;
  }
  return false;
}

TEST_F(WineLauncher, ServesThePageAndAnswersEveryCommandWithTheRealPatcher) {
  auto key = SigningKey::generate();
  ASSERT_TRUE(key) << key.error().message();
  TempDir root("vantae-channel-");
  Manifest manifest = make_manifest("qel-vantae", "live", "1.0.0");
  std::string data(300 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
  ASSERT_TRUE(add_blob(root.path(), manifest, "QelVantae.dat", "game build 1.0.0\n"));
  ASSERT_TRUE(add_blob(root.path(), manifest, "data/pak0.bin", data));
  ASSERT_TRUE(write_channel(root.path(), "live", manifest, &*key));
  auto nginx = NginxServer::start(root.path());
  ASSERT_TRUE(nginx) << nginx.error().message();
  write_settings((*nginx)->url(), key->public_key_base64());
  // The game: the scripted stand-in program, told to leave a mark when it starts.
  fs::create_directories(game_.parent_path());
  fs::copy_file(VANTAE_SCRIPTED_PROGRAM, game_);
  std::ofstream(game_.string() + ".script") << "touch " << win_path(temp_ / "game-started") << "\n";

  start();
  ASSERT_TRUE(wait_for("page_loaded", [](const Json& l) { return l["uri"] == kPage; }))
      << launcher_stderr();

  // The web view as the shell set it up, its data beside the settings file.
  auto environment = recorded("environment");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0]["user_data_folder"], settings_folder_in_wine());
  EXPECT_EQ(environment[0]["user_data_folder_is_folder"], true);
  auto settings = recorded("setting");
  EXPECT_TRUE(has_setting(settings, "AreDevToolsEnabled", false));
  EXPECT_TRUE(has_setting(settings, "AreDefaultContextMenusEnabled", false));
  EXPECT_TRUE(has_setting(settings, "IsZoomControlEnabled", false));
  EXPECT_TRUE(has_setting(settings, "IsWebMessageEnabled", true));
  ASSERT_FALSE(recorded("background").empty());
  EXPECT_EQ(recorded("background").back()["argb"], Json({255, 0x07, 0x09, 0x0b}));
  ASSERT_FALSE(recorded("bounds").empty());
  EXPECT_EQ(recorded("bounds").back()["rect"], Json({0, 0, 752, 399}));
  ASSERT_FALSE(recorded("visible").empty());
  EXPECT_EQ(recorded("visible").back()["value"], true);
  auto filters = recorded("resource_filter");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["uri"], std::string(kOrigin) + "/*");
  auto scripts = recorded("document_script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0]["script"].get<std::string>().find("__VANTAE_SHELL__"), std::string::npos);
  // The page came only after its script API was in place.
  auto navigations = recorded("navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["uri"], kPage);
  EXPECT_GT(navigations[0]["t"].get<std::uint64_t>(), scripts[0]["t"].get<std::uint64_t>());

  // The page and every file it refers to, byte for byte; an unknown path is a 404.
  script({{{"do", "request"}, {"uri", std::string(kOrigin) + "/no-such-file.js"}}});
  ASSERT_TRUE(wait_for("response", [](const Json& l) {
    return l["uri"] == std::string(kOrigin) + "/no-such-file.js";
  }));
  struct Expected {
    std::string path;
    std::string type;
  };
  const Expected kFiles[] = {{"/index.html", "text/html; charset=utf-8"},
                             {"/styles.css", "text/css; charset=utf-8"},
                             {"/launcher-bridge.js", "text/javascript; charset=utf-8"},
                             {"/renderer.js", "text/javascript; charset=utf-8"},
                             {"/assets/background.png", "image/png"}};
  auto responses = recorded("response");
  for (const Expected& file : kFiles) {
    SCOPED_TRACE(file.path);
    auto it = std::find_if(responses.begin(), responses.end(), [&](const Json& l) {
      return l["uri"] == std::string(kOrigin) + file.path;
    });
    ASSERT_NE(it, responses.end()) << "never requested";
    EXPECT_EQ((*it)["status"], 200);
    EXPECT_EQ((*it)["content_type"], file.type);
    EXPECT_EQ(base64_decode((*it)["body_base64"]),
              file_content(fs::path(VANTAE_PAGE_DIR) / file.path.substr(1)));
  }
  EXPECT_EQ(recorded("response").back()["status"], 404);

  // Calls from another origin are refused; navigation elsewhere and new windows are cancelled.
  std::uint64_t foreign = call("get_status", Json::object(), "https://elsewhere.example/");
  auto refused = answer(foreign);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["err"], "commands are only available to the application's own pages");
  script({{{"do", "navigate"}, {"uri", "https://elsewhere.example/"}},
          {{"do", "navigate"}, {"uri", "https://elsewhere.example/frame"}, {"frame", true}},
          {{"do", "new_window"}, {"uri", "https://elsewhere.example/popup"}}});
  ASSERT_TRUE(wait_for("new_window"));
  for (const Json& line : recorded("navigation_starting")) {
    EXPECT_EQ(line["cancelled"], line["uri"] != kPage) << line.dump();
  }
  EXPECT_EQ(recorded("new_window")[0]["handled"], true);

  // The page's start-up: its two listeners, then the first status.
  call("shell:event.listen", {{"event", "patch-event"}, {"id", 1}});
  call("shell:event.listen", {{"event", "status-update"}, {"id", 2}});
  auto status = answer(call("get_status"));
  ASSERT_TRUE(status && status->contains("ok")) << (status ? status->dump() : "no answer");
  EXPECT_EQ((*status)["ok"]["config"]["installDir"], win_path(install_));
  EXPECT_EQ((*status)["ok"]["remote"]["version"], "1.0.0") << status->dump();

  Json config = (*status)["ok"]["config"];
  config["prune"] = true;
  auto saved = answer(call("save_config", {{"config", config}}));
  ASSERT_TRUE(saved && saved->contains("ok")) << (saved ? saved->dump() : "no answer");
  EXPECT_EQ((*saved)["ok"]["config"]["prune"], true);
  EXPECT_EQ(Json::parse(file_content(settings_folder() / "launcher.config.json"))["prune"], true);

  // A whole run: every line of the patcher relayed in order, the end event, then a status.
  auto started = answer(call("start_patch"));
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["ok"], true) << started->dump();
  ASSERT_TRUE(wait_for(
      "post",
      [](const Json& l) {
        return l["json"].get<std::string>().find("\"event\":\"status-update\"") !=
               std::string::npos;
      },
      seconds(50)))
      << "no status-update after the run";
  std::vector<std::string> types;
  std::vector<std::string> names;
  for (const Json& event : events()) {
    names.push_back(event["event"]);
    // The patcher's own lines of text ("message") come between its events.
    if (event["event"] == "patch-event" && event["payload"].value("type", "") != "message") {
      types.push_back(event["payload"].value("type", ""));
    }
  }
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(types.front(), "start");
  EXPECT_EQ(types[1], "manifest");
  EXPECT_EQ(types[types.size() - 2], "complete");
  EXPECT_EQ(types.back(), "done");
  EXPECT_EQ(std::count(types.begin(), types.end(), "file_start"), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), "file_done"), 2);
  EXPECT_EQ(names.back(), "status-update");
  EXPECT_EQ(file_content(install_ / "data" / "pak0.bin"), data);
  // Progress counts only go up.
  std::uint64_t downloaded = 0;
  for (const Json& event : events()) {
    if (event["event"] != "patch-event" || event["payload"].value("type", "") != "progress") {
      continue;
    }
    std::uint64_t now = event["payload"].value("total_downloaded", 0ULL);
    EXPECT_GE(now, downloaded);
    downloaded = now;
  }

  auto paused = answer(call("pause_patch"));
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["ok"], false);
  auto played = answer(call("play"));
  ASSERT_TRUE(played);
  EXPECT_EQ((*played)["ok"], true) << played->dump();
  EXPECT_TRUE(eventually([&] { return fs::exists(temp_ / "game-started"); }, seconds(20)));
  auto opened = answer(call("open_config"));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["ok"], nullptr) << opened->dump();

  // A message the runtime refuses is dropped, not sent again, and the next one goes through.
  script({{{"do", "fail_posts"}, {"count", 1}}});
  std::uint64_t lost = call("get_status");
  ASSERT_TRUE(wait_for("post", [&](const Json& l) {
    return l["json"].get<std::string>().starts_with("{\"id\":" + std::to_string(lost) + ",");
  }));
  auto after = answer(call("get_status"));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->contains("ok")) << after->dump();
  int attempts = 0;
  for (const Json& line : recorded("post")) {
    Json value = Json::parse(line["json"].get<std::string>(), nullptr, false);
    if (value.value("id", 0ULL) == lost) {
      ++attempts;
      EXPECT_EQ(line["failed"], true);
    }
  }
  EXPECT_EQ(attempts, 1);

  // Minimised, the view is invisible; restored, visible again at the window's size.
  auto minimized = answer(call("minimize_window"));
  ASSERT_TRUE(minimized);
  EXPECT_EQ((*minimized)["ok"], nullptr);
  EXPECT_EQ(recorded("visible").back()["value"], false);
  std::size_t bounds_before = recorded("bounds").size();
  script({{{"do", "restore"}}});
  ASSERT_TRUE(wait_for("restored"));
  ASSERT_TRUE(eventually([&] { return recorded("visible").back()["value"] == true; }, seconds(10)));
  ASSERT_GT(recorded("bounds").size(), bounds_before);
  EXPECT_EQ(recorded("bounds").back()["rect"], Json({0, 0, 752, 399}));

  // Close answers first, then the window closes and the launcher ends with 0.
  auto closed = answer(call("close_window"));
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["ok"], nullptr);
  EXPECT_EQ(wait_exit(), 0) << launcher_stderr();
}

TEST_F(WineLauncher, WindowIsFramelessFixedSizeAndItsDragRegionMovesIt) {
  write_settings("http://127.0.0.1:9", "");
  script({{{"do", "drag_region"}, {"rect", {0, 0, 640, 40}}}});
  start();
  ASSERT_TRUE(wait_for("page_loaded")) << launcher_stderr();
  auto window = find_window(xvfb_->display(), "QEL Vantae", seconds(30));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 752);
  EXPECT_EQ(window->height, 399);

  script({{{"do", "window"}}});
  auto facts = wait_for("window");
  ASSERT_TRUE(facts);
  EXPECT_EQ((*facts)["title"], "QEL Vantae");
  EXPECT_EQ((*facts)["popup"], true);
  EXPECT_EQ((*facts)["caption"], false);
  EXPECT_EQ((*facts)["thick_frame"], false);
  EXPECT_EQ((*facts)["maximize_box"], false);
  EXPECT_EQ((*facts)["drop_shadow"], true);
  EXPECT_EQ((*facts)["client"], Json({752, 399}));
  const Json& outer = (*facts)["outer"];
  EXPECT_EQ((*facts)["min_track"], Json({outer[2], outer[3]}));
  EXPECT_EQ((*facts)["max_track"], Json({outer[2], outer[3]}));
  EXPECT_EQ((*facts)["icon"], Json({{"width", 256}, {"height", 256}}));

  // A press on the page's drag region and a move of the pointer move the window with it.
  drag(xvfb_->display(), window->x + 200, window->y + 20, window->x + 320, window->y + 110);
  EXPECT_TRUE(wait_for("press"));
  bool moved = eventually(
      [&] {
        auto now = find_window(xvfb_->display(), "QEL Vantae", seconds(5));
        return now && now->x == window->x + 120 && now->y == window->y + 90;
      },
      seconds(10));
  EXPECT_TRUE(moved);
  auto dragging = wait_for("post", [](const Json& l) {
    return l["json"].get<std::string>().starts_with("{\"id\":1000000,");
  });
  ASSERT_TRUE(dragging);
  EXPECT_EQ(Json::parse(dragging->value("json", "")).value("ok", Json("not answered")), nullptr);
  EXPECT_FALSE(launcher_->try_wait());
}

TEST_F(WineLauncher, OnlyTheBrowserProcessEndsItAndARenderProcessReloadsThePage) {
  write_settings("http://127.0.0.1:9", "");
  start();
  ASSERT_TRUE(wait_for("page_loaded")) << launcher_stderr();

  // The render process: the page is loaded again.
  script({{{"do", "process_failed"}, {"kind", 1}}});
  ASSERT_TRUE(wait_for("process_failed_handled"));
  ASSERT_TRUE(eventually([&] { return recorded("page_loaded").size() == 2; }, seconds(20)));
  EXPECT_EQ(recorded("navigate").back()["uri"], kPage);

  // Every other helper process comes back by itself: nothing is done, calls go on.
  for (int kind = 2; kind <= 9; ++kind) script({{{"do", "process_failed"}, {"kind", kind}}});
  auto alive = answer(call("no_such_command"));
  ASSERT_TRUE(alive);
  EXPECT_EQ((*alive)["err"], "Command no_such_command not found");
  EXPECT_EQ(recorded("process_failed_handled").size(), 9u);
  EXPECT_EQ(recorded("navigate").size(), 2u);
  EXPECT_FALSE(launcher_->try_wait());

  // The browser process: the web view is gone, and so is the launcher, with its report.
  script({{{"do", "process_failed"}, {"kind", 0}}});
  EXPECT_EQ(wait_exit(), 101);
  EXPECT_NE(launcher_stderr().find("browser process of window main ended"), std::string::npos)
      << launcher_stderr();
}

// Start-ups whose web view does not come at the first try, each a run of its own.
TEST_F(WineLauncher, ControllerCreationIsRetriedOnceWithANewEnvironment) {
  write_settings("http://127.0.0.1:9", "");
  struct Case {
    std::string name;
    std::vector<long long> failures;
    int environments;
    std::optional<int> exit_code;  // none: the page loads
  };
  const Case kCases[] = {
      {"one failure", {0x80004005LL}, 2, std::nullopt},
      {"two failures", {0x80004005LL, 0x80004005LL}, 2, 101},
      {"invalid state", {0x8007139FLL}, 1, 101},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_file_);
    std::ofstream(script_file_, std::ios::trunc).flush();
    for (long long failure : c.failures) script({{{"do", "fail_controller"}, {"result", failure}}});
    start();
    if (c.exit_code) {
      EXPECT_EQ(wait_exit(), *c.exit_code);
      EXPECT_NE(launcher_stderr().find("the web view of window main could not be created"),
                std::string::npos)
          << launcher_stderr();
    } else {
      ASSERT_TRUE(wait_for("page_loaded")) << launcher_stderr();
      ASSERT_TRUE(answer(call("close_window")));
      EXPECT_EQ(wait_exit(), 0);
    }
    auto environments = recorded("environment");
    ASSERT_EQ(environments.size(), static_cast<std::size_t>(c.environments));
    for (const Json& environment : environments) {
      EXPECT_EQ(environment["user_data_folder"], settings_folder_in_wine());
    }
    end_wine_session();
  }
}

TEST_F(WineLauncher, AWindowClosedDuringCreationEndsWithZeroAndAnUnmakableDataFolderWith101) {
  write_settings("http://127.0.0.1:9", "");
  script({{{"do", "close_during_creation"}}});
  start();
  EXPECT_EQ(wait_exit(), 0) << launcher_stderr();
  auto completed = recorded("controller_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["result"], "0x80004004");
  EXPECT_EQ(completed[0]["window_exists"], false);
  EXPECT_EQ(launcher_stderr().find("fatal error"), std::string::npos) << launcher_stderr();
  end_wine_session();

  // The settings folder's place is taken by a file: no web view, and the report names it.
  fs::remove(record_file_);
  std::ofstream(script_file_, std::ios::trunc).flush();
  fs::remove_all(settings_folder());
  std::ofstream(settings_folder()) << "a file, not a folder\n";
  start();
  EXPECT_EQ(wait_exit(), 101);
  EXPECT_NE(launcher_stderr().find("the web view's data folder " + settings_folder_in_wine() +
                                   " cannot be made"),
            std::string::npos)
      << launcher_stderr();
  EXPECT_TRUE(recorded("environment").empty());
}

}  // namespace
}  // namespace vantae::testing
