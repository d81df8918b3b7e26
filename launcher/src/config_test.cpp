/*
 * Exercises the settings functions of config.h: where the file is found, the built-in defaults,
 * loading with its all-or-nothing fall-back, the two JSON readers and their messages, patcher-path
 * normalisation, and saving. SettingsHome supplies a scratch root, the settings file's path and
 * raw reads and writes of it, and the tests treat `home.file()` as the file `load_config` and
 * `save_config` use. Most checks compare whole `LauncherConfig` records with the defaulted
 * `operator==`. Each load case also checks that the bytes on disk are still exactly what was
 * written.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EnvGuard;
using testing::sample_config;
using testing::SettingsHome;

// `value()` throws when `launcher_dir` fails, so any test that needs the launcher folder stops at
// that point.
fs::path here() { return launcher_dir().value(); }

// A program's file name on this system ("QelVantae" or "QelVantae.exe").
std::string program(const std::string& stem) {
  // Matches how the defaults name their programs, so `DefaultConfig` can rebuild each expected
  // path on any system.
  return stem + std::string(platform::executable_suffix());
}

// Each row sets or unsets all three variables, so no row depends on the one before it. An empty
// value still wins its turn: in row two, LOCALAPPDATA="" gives the bare relative tail, even though
// XDG_CONFIG_HOME is set.
TEST(ConfigFilePath, PicksTheFirstDefinedVariable) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    fs::path expected;  // relative to the launcher folder when `beside_launcher`
    bool beside_launcher = false;
  };
  const fs::path tail = fs::path("QEL Vantae") / "launcher.config.json";
  const std::vector<Case> cases = {
      {"/l/AppData/Local", "/x", "/h", "/l/AppData/Local" / tail},
      {"", "/x", "/h", tail},
      {std::nullopt, "/x", "/h", "/x" / tail},
      {std::nullopt, "", "/h", tail},
      {std::nullopt, std::nullopt, "/h", "/h/.config" / tail},
      {std::nullopt, std::nullopt, "", ".config" / tail},
      {std::nullopt, std::nullopt, std::nullopt, tail, true},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    // Only the last row, with nothing set, is joined to the launcher folder, which is known only
    // at run time.
    const fs::path expected = c.beside_launcher ? here() / c.expected : c.expected;
    // The streamed text names the failing row, with "-" standing for an unset variable.
    EXPECT_EQ(config_file_path().value(), expected)
        << c.local.value_or("-") << " " << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(DefaultConfig, SitsBesideTheLauncher) {
  const LauncherConfig d = default_config().value();
  EXPECT_EQ(d.install_dir, path_to_string(here()));
  EXPECT_EQ(d.game_exe, path_to_string(here() / program("QelVantae")));
  EXPECT_EQ(d.test_center_exe, path_to_string(here() / program("QelVantae_TC")));
  EXPECT_EQ(d.settings_exe, path_to_string(here() / program("QelSettings")));
  EXPECT_EQ(d.patcher_path, path_to_string(here() / program("vantae-patcher")));
  // The two sources of the patcher path must agree, because `normalize_config` puts
  // `default_patcher_path` in place of a build-output path.
  EXPECT_EQ(d.patcher_path, path_to_string(default_patcher_path().value()));
  EXPECT_EQ(d.server, VANTAE_DEFAULT_SERVER);
  EXPECT_EQ(d.channel, "live");
  EXPECT_EQ(d.trusted_public_key, VANTAE_DEFAULT_PUBLIC_KEY);
  // Checking the length as well as equality means an empty build macro cannot pass; the test pins
  // the key at 44 characters.
  EXPECT_EQ(d.trusted_public_key.size(), 44u);
  EXPECT_FALSE(d.prune);
}

TEST(LoadConfig, MissingFileGivesDefaultsAndCreatesNothing) {
  SettingsHome home;
  EXPECT_EQ(load_config().value(), default_config().value());
  // A load must not create the file, and it must not create its parent folder either.
  EXPECT_FALSE(fs::exists(home.file()));
  EXPECT_FALSE(fs::exists(home.file().parent_path()));
}

TEST(LoadConfig, FallsBackToTheDefaultsAsAWhole) {
  SettingsHome home;
  const std::string good = config_to_pretty_json(sample_config(home.root()));
  // `with` replaces a single member of the valid file form and dumps the result again, so each
  // such case differs from a good file in one way only.
  auto with = [&](const char* key, json value) {
    json object = json::parse(good);
    object[key] = std::move(value);
    return object.dump();
  };
  // Splicing a member in front of `good.substr(1)` (which drops the opening brace) builds the "key
  // twice" and "not UTF-8" texts. "{}" lacks every field and still falls back.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"white space", " \t\r\n"},
      {"unicode white space", "\xC2\xA0\xE3\x80\x80\n"},
      {"as open_config creates it", "{}"},
      {"key twice", "{\"channel\": \"x\"," + good.substr(1)},
      {"prune quoted", with("prune", "true")},
      {"number for a text", with("server", 5)},
      {"null for a text", with("server", nullptr)},
      {"text after the brace", good + "x"},
      {"second value", good + " {}"},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"not UTF-8", "{\"note\": \"\xFF\"," + good.substr(1)},
      {"not JSON", "installDir = /x"},
      {"a string", "\"settings\""},
  };
  // Nine more cases each drop one key. A single missing field must give the full defaults, not the
  // file's other values merged with default ones.
  for (const auto& field : {"installDir", "gameExe", "testCenterExe", "settingsExe", "patcherPath",
                            "server", "channel", "trustedPublicKey", "prune"}) {
    json object = json::parse(good);
    object.erase(field);
    cases.emplace_back(std::string("without ") + field, object.dump());
  }
  const LauncherConfig defaults = default_config().value();
  for (const auto& [name, text] : cases) {
    home.write(text);
    EXPECT_EQ(load_config().value(), defaults) << name;
    // A failed load never repairs or rewrites the file.
    EXPECT_EQ(home.read().value(), text) << name << ": the file must stay untouched";
  }

  // A folder at the file's name counts as unreadable, like any name that is not a regular file.
  fs::remove(home.file());
  fs::create_directory(home.file());
  EXPECT_EQ(load_config().value(), defaults) << "a folder in the file's place";
}

TEST(LoadConfig, ReadsTheAcceptedForms) {
  SettingsHome home;
  const LauncherConfig sample = sample_config(home.root());
  const json object = json::parse(config_to_compact_json(sample));
  json array = json::array();
  // The array form is read by position, so this loop must follow the declared member order.
  for (const char* key : {"installDir", "gameExe", "testCenterExe", "settingsExe", "patcherPath",
                          "server", "channel", "trustedPublicKey", "prune"}) {
    array.push_back(object[key]);
  }
  // The unknown keys here include a nested "installDir" and a differently cased "InstallDir".
  // Neither may reach the record, so keys match exactly and only at the top level.
  json extended = object;
  extended["extra"] = json::parse(R"({"nested": [1, {"a": 1}], "installDir": 7})");
  extended["InstallDir"] = 5;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file form", config_to_pretty_json(sample)},
      {"white space around", " \n" + config_to_compact_json(sample) + "\r\n  \n"},
      {"array of nine", array.dump()},
      {"unknown keys skipped", extended.dump()},
      {"repeated key inside a skipped value",
       "{\"x\": {\"a\": 1, \"a\": 2}," + config_to_compact_json(sample).substr(1)},
  };
  for (const auto& [name, text] : cases) {
    home.write(text);
    EXPECT_EQ(load_config().value(), sample) << name;
  }
}

TEST(ConfigFromJson, ReportsTheReadersMessage) {
  const json good = json::parse(config_to_compact_json(sample_config("/r")));
  auto with = [&](const char* key, json value) {
    json object = good;
    object[key] = std::move(value);
    return object;
  };
  auto without = [&](std::initializer_list<const char*> keys) {
    json object = good;
    for (const char* key : keys) object.erase(key);
    return object;
  };
  json eight = json::array();
  for (int i = 0; i < 8; ++i) eight.push_back("x");
  json ten = eight;
  ten.push_back(false);
  ten.push_back("y");
  // A missing field is reported by the first absent key in declared order: removing channel and
  // server reports `server`. Eight elements and ten elements are worded differently.
  const std::vector<std::pair<json, std::string>> cases = {
      {without({"prune"}), "missing field `prune`"},
      {json::object(), "missing field `installDir`"},
      {without({"channel", "server"}), "missing field `server`"},
      {with("prune", "true"), "invalid type: string \"true\", expected a boolean"},
      {with("prune", 1), "invalid type: integer `1`, expected a boolean"},
      {with("server", nullptr), "invalid type: null, expected a string"},
      {with("channel", 1.5), "invalid type: floating point `1.5`, expected a string"},
      {with("gameExe", json::array()), "invalid type: sequence, expected a string"},
      {with("gameExe", true), "invalid type: boolean `true`, expected a string"},
      {eight, "invalid length 8, expected struct LauncherConfig with 9 elements"},
      {ten, "invalid length 10, expected fewer elements in array"},
      {5, "invalid type: integer `5`, expected struct LauncherConfig"},
      {"cfg", "invalid type: string \"cfg\", expected struct LauncherConfig"},
      {nullptr, "invalid type: null, expected struct LauncherConfig"},
  };
  for (const auto& [value, message] : cases) {
    auto result = config_from_json(value);
    ASSERT_FALSE(result) << value.dump();
    EXPECT_EQ(result.error().message(), message) << value.dump();
  }
  // The unmodified object reads back as the record it came from.
  EXPECT_EQ(config_from_json(good).value(), sample_config("/r"));
}

TEST(ConfigFromText, RefusesWhatOnlyTextCanHold) {
  const std::string good = config_to_compact_json(sample_config("/r"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"prune\":false," + good.substr(1), "duplicate field `prune`"},
      {good + "}", "trailing characters"},
      {good + std::string("\0{", 2), "trailing characters"},
      // Cut short is a syntax fault, not trailing characters.
      {good.substr(0, good.size() - 1),
       "parse error at line 1, column " + std::to_string(good.size()) +
           ": syntax error while parsing object - unexpected end of input; expected '}'"},
  };
  for (const auto& [text, message] : cases) {
    auto result = config_from_text(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message(), message) << text;
  }
  // A byte-order mark is refused; only the failure is checked here, not its message.
  EXPECT_FALSE(config_from_text("\xEF\xBB\xBF" + good));
  // Two hundred nested arrays must be refused rather than read.
  EXPECT_FALSE(config_from_text(std::string(200, '[') + std::string(200, ']')));
}

TEST(NormalizeConfig, ReplacesOnlyTheExactBuildOutputMarker) {
  const std::string fallback = path_to_string(default_patcher_path().value());
  // Written with "/" and turned into this system's separator; the other system's separator
  // never matches.
  const char sep = static_cast<char>(fs::path::preferred_separator);
  // The foreign separator builds a path that looks like a build output on the other system and
  // must be left alone.
  const char other = sep == '/' ? '\\' : '/';
  auto native = [&](std::string path) {
    std::replace(path.begin(), path.end(), '/', sep);
    return path;
  };
  std::string foreign = "C:/src/target/release/x.exe";
  std::replace(foreign.begin(), foreign.end(), '/', other);
  // The marker needs a separator before "target", so a bare "target/release/" is kept. Matching is
  // case-sensitive (Target/Release is kept), and other build folders such as debug are not
  // touched.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {native("/src/launcher/target/release/vantae-patcher"), fallback},
      {native("target/release/"), native("target/release/")},
      {native("/x/target/release/"), fallback},
      {native("/src/Target/Release/x"), native("/src/Target/Release/x")},
      {foreign, foreign},
      {native("/src/target/debug/x"), native("/src/target/debug/x")},
  };
  for (const auto& [path, expected] : cases) {
    LauncherConfig config = sample_config("/r");
    config.patcher_path = path;
    LauncherConfig normalized = normalize_config(config).value();
    EXPECT_EQ(normalized.patcher_path, expected) << path;
    // Copying the input's path back lets one whole-record comparison prove that no other member
    // changed.
    normalized.patcher_path = config.patcher_path;
    EXPECT_EQ(normalized, config) << "only patcherPath may change";
  }
}

TEST(NormalizeConfig, AppliesOnLoadAndOnSave) {
  SettingsHome home;
  LauncherConfig config = sample_config(home.root());
  // `make_preferred` gives native separators, so the marker matches on this system.
  config.patcher_path =
      path_to_string(fs::path("/src/launcher/target/release/vantae-patcher").make_preferred());
  const std::string stored = config_to_pretty_json(config);
  home.write(stored);
  EXPECT_EQ(load_config().value().patcher_path, path_to_string(default_patcher_path().value()));
  // A load normalises in memory only; the stored text stays as written.
  EXPECT_EQ(home.read().value(), stored);

  ASSERT_TRUE(save_config(config));
  // A save writes the normalised path, not the one it was given.
  EXPECT_EQ(json::parse(home.read().value())["patcherPath"],
            path_to_string(default_patcher_path().value()));
}

TEST(SaveConfig, WritesTheExactFileForm) {
  SettingsHome home;
  LauncherConfig config = sample_config(home.root());
  // These values cover the escapes: quotes and backslashes are escaped, non-ASCII bytes are
  // written as they are, a newline becomes \n, and the key is empty.
  config.install_dir = "C:\\Games\\Qel \"Vantae\"";
  config.channel = "b\xC3\xA9ta\n";
  config.trusted_public_key = "";
  config.prune = false;
  ASSERT_TRUE(save_config(config));
  const std::string expected =
      "{\n"
      "  \"installDir\": \"C:\\\\Games\\\\Qel \\\"Vantae\\\"\",\n"
      "  \"gameExe\": " +
      json(config.game_exe).dump() +
      ",\n"
      "  \"testCenterExe\": " +
      json(config.test_center_exe).dump() +
      ",\n"
      "  \"settingsExe\": " +
      json(config.settings_exe).dump() +
      ",\n"
      "  \"patcherPath\": " +
      json(config.patcher_path).dump() +
      ",\n"
      "  \"server\": \"http://127.0.0.1:9\",\n"
      "  \"channel\": \"b\xC3\xA9ta\\n\",\n"
      "  \"trustedPublicKey\": \"\",\n"
      "  \"prune\": false\n"
      "}";
  EXPECT_EQ(home.read().value(), expected);
  // An empty trusted key loads back empty; it is not replaced by the default key.
  EXPECT_EQ(load_config().value(), config) << "a blank key stays blank";
  // Exactly one entry in the folder means the temporary file was renamed away rather than left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.file().parent_path()), {}), 1)
      << "no temporary file is left behind";

  EXPECT_EQ(config_to_compact_json(config),
            "{\"installDir\":\"C:\\\\Games\\\\Qel \\\"Vantae\\\"\","
            "\"gameExe\":" +
                json(config.game_exe).dump() +
                ","
                "\"testCenterExe\":" +
                json(config.test_center_exe).dump() +
                ","
                "\"settingsExe\":" +
                json(config.settings_exe).dump() +
                ","
                "\"patcherPath\":" +
                json(config.patcher_path).dump() +
                ","
                "\"server\":\"http://127.0.0.1:9\",\"channel\":\"b\xC3\xA9ta\\n\","
                "\"trustedPublicKey\":\"\",\"prune\":false}");
}

TEST(SaveConfig, KeepsASettingsFileThatDidNotLoadBesideTheNewOne) {
  SettingsHome home;
  fs::path broken = home.file();
  // The copy of a file that did not load sits beside it, under the settings name plus ".broken".
  broken += ".broken";
  const LauncherConfig config = sample_config(home.root());
  const struct {
    std::string stored;
    bool kept;
  } cases[] = {
      {"{\"installDir\": \"/games/mine\",, }", true},               // a typo in a hand edit
      {"{\"installDir\": \"/games/\xff\"}", true},                  // not UTF-8
      {"{\"installDir\": \"/games/x\"}", true},                     // not a whole record
      {config_to_pretty_json(sample_config("/elsewhere")), false},  // loaded: replaced as usual
      {" \n", false},                                               // blank: nothing to keep
  };
  for (const auto& c : cases) {
    // Removing the copy first means each row sees only what its own save produced.
    fs::remove(broken);
    home.write(c.stored);
    // A load counts as successful when its result differs from the defaults, which none of these
    // rows' texts equal.
    const bool loaded = load_config().value() != default_config().value();
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(home.read().value(), config_to_pretty_json(config)) << c.stored;
    if (c.kept) {
      EXPECT_FALSE(loaded) << c.stored;
      std::ifstream in(broken, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.stored);
    } else {
      EXPECT_FALSE(fs::exists(broken)) << c.stored;
    }
  }

  // A second broken file replaces the older copy; a save over a file that loads keeps it.
  home.write("{\"first\": 1");
  ASSERT_TRUE(save_config(config));
  home.write("{\"second\": 2");
  ASSERT_TRUE(save_config(config));
  std::ifstream in(broken, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"second\": 2");
  ASSERT_TRUE(save_config(config));
  EXPECT_TRUE(fs::exists(broken));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.file().parent_path()), {}), 2)
      << "no temporary file is left behind";
}

TEST(SaveConfig, ReportsTheSystemErrorWhenTheFolderCannotBeMade) {
  SettingsHome home;
  // A regular file named like the settings folder makes folder creation fail, and the message must
  // carry the system's "(os error " text.
  std::ofstream(home.root() / "QEL Vantae") << "a file where the folder should be";
  auto saved = save_config(sample_config(home.root()));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("(os error "), std::string::npos)
      << saved.error().message();
}

// A load that runs while saves replace the file sees one of the saved records, never a
// partly written file (which would read as the defaults).
TEST(SaveConfig, ConcurrentLoadNeverSeesAPartialFile) {
  SettingsHome home;
  LauncherConfig a = sample_config(home.root());
  LauncherConfig b = a;
  // A 64 KiB record takes longer to write, which widens the window for a reader to catch a partial
  // file. It is still far under `kMaxSettingsFileBytes`.
  b.install_dir = std::string(64 * 1024, 'b');
  ASSERT_TRUE(save_config(a));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    // The reader stops when the saves finish or after 100000 loads, whichever comes first.
    for (int i = 0; i < 100000 && !done; ++i) {
      const LauncherConfig seen = load_config().value();
      // Any other result, for example the defaults returned for a half-written file, counts as
      // torn.
      if (seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) {
    // Save i=0 writes b, then the saves alternate between b and a.
    auto saved = save_config(i % 2 ? a : b);
    EXPECT_TRUE(saved) << "save " << i << " failed: " << saved.error().message();
    // Stopping at the first failure still reaches `done = true` and the join below.
    if (!saved) break;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace launcher
