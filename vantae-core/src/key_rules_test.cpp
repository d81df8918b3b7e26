/*
 * Checks the path and key rules on table-driven cases, each run in a loop that names the failing
 * input through SCOPED_TRACE or a streamed message. Relative keys are validated under both POSIX
 * and Windows rules, and the Windows-only name faults, device names, upper-casing and comparison
 * forms are pinned separately. Path splitting is tested for both rule sets on the same text, while
 * joins and the component predicates depend on the host. Cases whose bytes a Windows build would
 * read in the code page sit behind _WIN32 guards.
 */
#include "vantae/key_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantae/install_state.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Encodes a code point below U+10000 as one to three UTF-8 bytes, with no four-byte form, so
// callers pass only Basic Multilingual Plane values; for example U+00E9 gives 0xC0|(0xE9>>6) =
// 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(ValidateRelativePath, FollowsTheWindowsRules) {
  // An empty expected prefix marks a key that must be accepted.
  const std::string accepted;
  const std::string absolute = "absolute paths are not allowed: ";
  const std::string unsafe = "unsafe path component in ";
  struct Case {
    std::string key;
    std::string prefix;  // of the message; empty when the key is accepted
  };
  // Absolute keys come first, then keys refused as unsafe, then accepted ones; "C:data.bin" and
  // "C:" are unsafe rather than absolute because no separator follows the colon, and "\\\\server"
  // lacks a share name.
  const std::vector<Case> cases = {
      {"C:\\game\\data.bin", absolute},
      {"C:/game/data.bin", absolute},
      {"c:\\x", absolute},
      {"\\\\server\\share\\data.bin", absolute},
      {"//server/share/data.bin", absolute},
      {"\\\\server\\share", absolute},
      {"\\\\?\\C:\\data.bin", absolute},
      {"\\\\?\\", absolute},
      {"\\\\.\\COM1", absolute},
      {"//./COM1", absolute},
      {"/data.bin", unsafe},
      {"\\data.bin", unsafe},
      {"\\\\server", unsafe},
      {"\\\\server\\", unsafe},
      {"///server/share", unsafe},
      {"C:data.bin", unsafe},
      {"C:", unsafe},
      {"../data.bin", unsafe},
      {"a/../b", unsafe},
      {"a\\..\\b", unsafe},
      {"a/..", unsafe},
      {"./data.bin", unsafe},
      {".\\data.bin", unsafe},
      {".", unsafe},
      {std::string("a/..\0x", 6), unsafe},
      {"a/./b", accepted},
      {"a//b", accepted},
      {"a\\b", accepted},
      {"a/b/", accepted},
      {"a/.", accepted},
      {"bin/data.bin", accepted},
      {"x/ab:c", accepted},
      {"ab:c", accepted},
      {"1:x", accepted},
      {"...", accepted},
      {"a/.../b", accepted},
  };
  // The empty key is checked apart from the table because its message carries no copy of the key,
  // and the call leaves the rules argument at its default.
  auto empty = validate_relative_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty relative path");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The same rule on every system; Windows refuses "..." and a colon inside a name below, for
    // another reason.
    for (const NameRules rules : {NameRules::kPosix, NameRules::kWindows}) {
      // Keys that Windows refuses by name are skipped only on the Windows pass: "a/.../b" fails
      // there for ending in a dot, and "1:x" or "ab:c" for the colon, as the next test pins;
      // refused keys with a colon such as "C:x" still run, since their earlier check fires first.
      const bool windows_name_fault = c.key.find("...") != std::string::npos ||
                                      (c.prefix.empty() && c.key.find(':') != std::string::npos);
      if (rules == NameRules::kWindows && windows_name_fault) continue;
      auto result = validate_relative_path(c.key, rules);
      if (c.prefix.empty()) {
        EXPECT_TRUE(result) << result.error().message();
      } else {
        ASSERT_FALSE(result);
        // Every refusal message is the prefix followed by the key exactly as given, with its
        // separators untouched.
        EXPECT_EQ(result.error().message(), c.prefix + c.key);
      }
    }
  }
}

// Each key here passes under POSIX rules, and only the Windows name check decides the Windows
// result.
TEST(ValidateRelativePath, RefusesNamesWindowsCannotCreateOnlyThere) {
  const std::string device = " is a Windows device name";
  const std::string dot = " ends in a dot or a space, which a Windows file name cannot";
  const struct {
    std::string key;
    std::string windows;  // the message under Windows rules; empty when accepted
  } cases[] = {
      {"CON", "path component 'CON' in CON" + device},
      {"data/nul.pak", "path component 'nul.pak' in data/nul.pak" + device},
      {"Com1\\x.bin", "path component 'Com1' in Com1\\x.bin" + device},
      {"a/LPT\u00b2 .txt/b", "path component 'LPT\u00b2 .txt' in a/LPT\u00b2 .txt/b" + device},
      {"bin/data.", "path component 'data.' in bin/data." + dot},
      {"bin /data", "path component 'bin ' in bin /data" + dot},
      {"a/.../b", "path component '...' in a/.../b" + dot},
      {"a/./b/.", ""},  // "." pieces are dropped, not names
      {"console/com10.bin", ""},
      {"x/ab:c",
       "path component 'ab:c' in x/ab:c holds a character that a Windows file name "
       "cannot (< > : \" | ? * or a control character)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(validate_relative_path(c.key, NameRules::kPosix));
    auto windows = validate_relative_path(c.key, NameRules::kWindows);
    // "a/./b/." passes because "." pieces skip the name check, and "console/com10.bin" passes
    // because a two-character suffix after COM is neither a single digit 1 to 9 nor a superscript.
    if (c.windows.empty()) {
      EXPECT_TRUE(windows) << windows.error().message();
    } else {
      ASSERT_FALSE(windows);
      EXPECT_EQ(windows.error().message(), c.windows);
    }
  }
  // Unsafe keys keep their own message first.
  auto unsafe = validate_relative_path("CON/../x", NameRules::kWindows);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message(), "unsafe path component in CON/../x");
}

// Sharp s has no single capital in the table and the division sign falls in the gap between the
// Latin-1 runs, so both stay; U+01C5 and U+01C6 both map to U+01C4, and a code point above U+FFFF
// is returned unchanged by upcase.
TEST(UpcaseName, MapsEachLetterToItsCapitalOneToOne) {
  const struct {
    const char* name;
    const char* upper;
  } cases[] = {
      {"data/Maps/x.pak", "DATA/MAPS/X.PAK"},
      {"caf\u00e9 \u00ff \u00df \u00f7", "CAF\u00c9 \u0178 \u00df \u00f7"},  // sharp s stays one
      {"\u0101\u0142\u017e\u01c6\u01c5", "\u0100\u0141\u017d\u01c4\u01c4"},
      {"\u0131\u017f", "\u0131\u017f"},  // dotless i and long s are not I and S
      {"\u03ac\u03c3\u03c2\u1f00", "\u0386\u03a3\u03a3\u1f08"},
      {"\u044f\u0451\u04d1", "\u042f\u0401\u04d0"},
      {"\u0561\u0586", "\u0531\u0556"},
      {"\uff41\u2170", "\uff21\u2160"},
      {"\U0001F600 1.bin", "\U0001F600 1.BIN"},  // outside the BMP: unchanged
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // not UTF-8: the byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(upcase_name(c.name), c.upper) << c.name;
}

// Re-upper-casing the upper-case form of every BMP code point must change nothing, or two
// spellings of one name could fold to different keys.
TEST(UpcaseName, CapitalsAreFixedPoints) {
  // A capital that upper-cases again would make equal names compare unequal.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    // Surrogates are skipped since the helper would write them in the three-byte form UTF-8
    // forbids; ASSERT_EQ stops at the first failing code point, printed in hex.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string once = upcase_name(utf8(c));
    ASSERT_EQ(upcase_name(once), once) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WindowsDeviceName, MatchesTheNameBeforeAnyExtension) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Nul.txt", true},
      {"AUX .dat", true},
      {"PRN  ", true},
      {"LPT1.dat", true},
      {"com9", true},
      {"COM\u00b9", true},
      {"lpt\u00b3.log", true},
      {"CON.0123456789ab.part", true},
      {"NUL:stream", true},
      {"CON.tar.gz", true},
      {"COM0", false},
      {"LPT10", false},
      {"COM\u2074", false},
      {"CONFIG", false},
      {"ACON", false},
      {" CON", false},
      {"CO", false},
      {"console.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_windows_device_name(c.name), c.device) << c.name;
}

// Under POSIX rules file_name_fault returns no fault for any piece, so the Windows column alone
// varies.
TEST(FileNameFault, OnlyWindowsRefusesNames) {
  const char* const kForbidden =
      "holds a character that a Windows file name cannot (< > : \" | ? * or a control character)";
  const struct {
    const char* piece;
    const char* windows_fault;  // nullptr when Windows can create the name
  } cases[] = {
      {"data.bin", nullptr},
      {"...", "ends in a dot or a space, which a Windows file name cannot"},
      {"a.", "ends in a dot or a space, which a Windows file name cannot"},
      {"a ", "ends in a dot or a space, which a Windows file name cannot"},
      {" a", nullptr},
      {"aux.cfg", "is a Windows device name"},
      {"ab:c", kForbidden},
      {"what?.txt", kForbidden},
      {"a\"b", kForbidden},
      {"tab\there", kForbidden},
      {"caf\u00e9 & co.txt", nullptr},
  };
  for (const auto& c : cases) {
    // Comparing the optional string_view with a C string compares the held text, so an unexpected
    // nullopt fails the check.
    EXPECT_EQ(file_name_fault(c.piece, NameRules::kPosix), std::nullopt) << c.piece;
    const auto fault = file_name_fault(c.piece, NameRules::kWindows);
    if (c.windows_fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt) << c.piece;
    } else {
      EXPECT_EQ(fault, c.windows_fault) << c.piece;
    }
  }
}

// Both rules turn "\\" into "/" and collapse the doubled separator; only Windows rules also
// upper-case the letters.
TEST(KeyComparisonForm, IgnoresLetterCaseOnlyUnderWindows) {
  EXPECT_EQ(key_comparison_form("Data\\maps//X.pak", NameRules::kPosix), "Data/maps/X.pak");
  EXPECT_EQ(key_comparison_form("Data\\maps//X.pak", NameRules::kWindows), "DATA/MAPS/X.PAK");
  EXPECT_EQ(key_with_native_separators("a/b\\c", NameRules::kWindows), "a\\b\\c");
  EXPECT_EQ(key_with_native_separators("a/b\\c", NameRules::kPosix), "a/b/c");
}

// Windows rules write the root as "\\" even when "/" was given and treat "//srv/share" whole as a
// prefix, whereas POSIX rules keep every backslash inside a name; a leading "." is kept and later
// "." pieces are dropped.
TEST(PathTextComponents, SplitsAsEachSystemDoes) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V windows;
    V posix;
  } cases[] = {
      {"C:\\games\\x", {"C:", "\\", "games", "x"}, {"C:\\games\\x"}},
      {"C:/a//./b/", {"C:", "\\", "a", "b"}, {"C:", "a", "b"}},
      {"D:game\\a", {"D:", "game", "a"}, {"D:game\\a"}},
      {"\\\\srv\\share\\game\\a",
       {"\\\\srv\\share", "\\", "game", "a"},
       {"\\\\srv\\share\\game\\a"}},
      {"//srv/share", {"//srv/share"}, {"/", "srv", "share"}},
      {"\\\\srv", {"\\\\srv"}, {"\\\\srv"}},
      {"\\a\\b", {"\\", "a", "b"}, {"\\a\\b"}},
      {".\\a", {".", "a"}, {".\\a"}},
      {"/g/./target/x", {"\\", "g", "target", "x"}, {"/", "g", "target", "x"}},
      {"a\\b", {"a", "b"}, {"a\\b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_text_components(c.text, NameRules::kWindows), c.windows) << c.text;
    EXPECT_EQ(path_text_components(c.text, NameRules::kPosix), c.posix) << c.text;
  }
}

// The joins of the install folder with a key and with --state-dir are the system's own; these
// pin the forms users give on each system.
TEST(PathJoins, FollowTheHostsRules) {
  struct Join {
    const char* base;
    const char* joined;
    const char* result;
  };
  // Only the table for the host's rules is compiled in and run, because the joins use the host's
  // own std::filesystem.
  if constexpr (kHostNameRules == NameRules::kWindows) {
    const Join state_dirs[] = {
        {"C:\\x", "D:state", "D:state"},
        {"C:\\x", "\\z", "C:\\z"},
        {"C:\\x", "state", "C:\\x\\state"},
        {"C:\\x", "E:\\s", "E:\\s"},
        {"\\\\srv\\share\\game", "s", "\\\\srv\\share\\game\\s"},
        {"D:game", "s", "D:game\\s"},
    };
    for (const auto& j : state_dirs) {
      EXPECT_EQ(resolve_state_dir(j.base, j.joined).wstring(), fs::path(j.result).wstring())
          << j.base << " + " << j.joined;
    }
    // The separator already in the base is kept, so "C:/x" joined with "a/b" gives "C:/x\\a\\b";
    // only the key's separators become native.
    const Join keys[] = {
        {"C:\\x", "a/b\\c", "C:\\x\\a\\b\\c"},
        {"\\\\srv\\share\\game", "data/x.pak", "\\\\srv\\share\\game\\data\\x.pak"},
        {"D:game", "a/b", "D:game\\a\\b"},
        {"C:/x", "a/b", "C:/x\\a\\b"},
    };
    for (const auto& j : keys) {
      const std::string native = key_with_native_separators(j.joined, kHostNameRules);
      EXPECT_EQ((fs::path(j.base) / native).wstring(), fs::path(j.result).wstring())
          << j.base << " + " << j.joined;
    }
  } else {
    const Join state_dirs[] = {
        {"/x", "/state", "/state"},
        {"/x", "state", "/x/state"},
        {"game", "s/t", "game/s/t"},
    };
    for (const auto& j : state_dirs) {
      EXPECT_EQ(resolve_state_dir(j.base, j.joined), fs::path(j.result))
          << j.base << " + " << j.joined;
    }
    EXPECT_EQ(fs::path("/g") / key_with_native_separators("a/b\\c", kHostNameRules),
              fs::path("/g/a/b/c"));
  }
}

// Components are matched whole and byte for byte, so ".GIT", "Profiles", "targets" and ".PART"
// match nothing; "/g/blob.part/." still counts as a partial download because the trailing "." is
// dropped, leaving "blob.part" last.
TEST(ProtectedPaths, PredicatesLookAtEveryComponentByteForByte) {
  const struct {
    const char* path;
    bool excluded, launcher, user_data, partial;
  } cases[] = {
      {"/g/data/a.pak", false, false, false, false},
      {"/g/.git/objects/ab/cdef", true, false, false, false},
      {"/g/a/b/c/node_modules/x/y.js", true, false, false, false},
      {"/src/target/Game/a.dll", true, false, false, false},  // the install folder's own parents
      {"/g/.vantae-patch", true, false, false, false},
      {"/g//.DS_Store", true, false, false, false},
      {"/g/./.vantae-launcher/x", true, false, false, false},
      {"/g/.GIT/config", false, false, false, false},
      {"/g/targets/a", false, false, false, false},
      {"/g/bin/VantaeLauncher.exe", false, true, false, false},
      {"/g/VantaeLauncher", false, true, false, false},
      {"/g/vantae-patcher/old.bin", false, true, false, false},  // a folder with a program's name
      {"/g/launcher.dat", false, true, false, false},
      {"/g/vantae-patcher.EXE", false, false, false, false},
      {"/g/profiles/main/save.dat", false, false, true, false},
      {"/g/Profiles/main/save.dat", false, false, false, false},
      {"/g/deep/er/options.cfg", false, false, true, false},
      {"/g/options.cfg.bak", false, false, false, false},
      {"/g/local_machine_options.iff", false, false, true, false},
      {"/g/blob.bin.part", false, false, false, true},
      {"/g/.part", false, false, false, true},
      {"/g/blob.bin.PART", false, false, false, false},
      {"/g/blob.part/inside", false, false, false, false},
      {"/g/blob.part/.", false, false, false, true},
      {"/g/blob.part/..", false, false, false, false},
      {"/", false, false, false, false},
      {"", false, false, false, false},
#ifndef _WIN32  // POSIX names are bytes; on Windows these would be read in the code page
      {"/g/.git\xff/x", false, false, false, false},  // not UTF-8: never a listed name
      {"/g/\xff.part", false, false, false, false},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_path(c.path), c.excluded) << c.path;
    EXPECT_EQ(is_launcher_file(c.path), c.launcher) << c.path;
    EXPECT_EQ(is_user_data_path(c.path), c.user_data) << c.path;
    EXPECT_EQ(is_partial_download(c.path), c.partial) << c.path;
  }
}

// Walked paths are split by the host's rules and joined with "/", dropping empty and "." pieces; a
// byte that is not UTF-8 is written in its lossy replacement form.
TEST(ProtectedPaths, ManifestKeys) {
  const struct {
    const char* relative;
    const char* key;
  } walked[] = {
      {"old.dll", "old.dll"},
      {"data/maps/old.pak", "data/maps/old.pak"},
      {"", ""},
      {"a//b/./c", "a/b/c"},
#ifndef _WIN32           // POSIX names are bytes; on Windows these would be read in the code page
      {"a\\b", "a\\b"},  // on POSIX a backslash belongs to the name
      {"caf\xc3\xa9/\xff.bin", "caf\xc3\xa9/\xef\xbf\xbd.bin"},
#endif
  };
  for (const auto& c : walked) EXPECT_EQ(manifest_key_for_path(c.relative), c.key) << c.relative;

  // Listed keys go through normalize_manifest_key, which splits on both separators on every host
  // and drops empty, trailing and "." pieces, while a colon passes through unchanged.
  const struct {
    const char* key;
    const char* normalized;
  } listed[] = {
      {"bin/data.bin", "bin/data.bin"},
      {"a\\b", "a/b"},
      {"data\\maps/x.pak", "data/maps/x.pak"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/.", "a"},
      {"x/ab:c", "x/ab:c"},
  };
  for (const auto& c : listed) EXPECT_EQ(normalize_manifest_key(c.key), c.normalized) << c.key;
}

}  // namespace
}  // namespace vantae
