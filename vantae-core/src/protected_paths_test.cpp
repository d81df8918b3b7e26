/*
 * Table-driven checks of the path predicates and of the two manifest key builders: each row gives
 * an input and every expected answer, and each failed expectation prints the input that produced
 * it.
 */
#include "vantae/protected_paths.h"

#include <gtest/gtest.h>

namespace vantae {
namespace {

// Matching is exact per component: ".GIT", "Profiles" and ".PART" miss because case counts, while
// a listed name anywhere in the path, even as a folder, is a hit.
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
  // All four predicates run on every row, so a row also asserts that the predicates it does not
  // match stay false.
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_path(c.path), c.excluded) << c.path;
    EXPECT_EQ(is_launcher_file(c.path), c.launcher) << c.path;
    EXPECT_EQ(is_user_data_path(c.path), c.user_data) << c.path;
    // "/g/blob.part/." counts as partial because a trailing "." is dropped and the last name is
    // "blob.part", while ".." stays as the last name and is refused.
    EXPECT_EQ(is_partial_download(c.path), c.partial) << c.path;
  }
}

// Keys built from walked paths follow the host's separator rules, while keys read from a listing
// are normalized with both slashes as separators on every host.
TEST(ProtectedPaths, ManifestKeys) {
  const struct {
    const char* relative;
    const char* key;
  } walked[] = {
      {"old.dll", "old.dll"},
      {"data/maps/old.pak", "data/maps/old.pak"},
      {"", ""},
      {"a//b/./c", "a/b/c"},
#ifndef _WIN32  // POSIX names are bytes; on Windows these would be read in the code page
      {"a\\b", "a\\b"},  // on POSIX a backslash belongs to the name
      {"caf\xc3\xa9/\xff.bin", "caf\xc3\xa9/\xef\xbf\xbd.bin"},
#endif
  };
  // Empty and "." components vanish, so "a//b/./c" joins to "a/b/c"; a byte that is not UTF-8 is
  // replaced while the valid two-byte sequence before it is kept.
  for (const auto& c : walked) EXPECT_EQ(manifest_key_for_path(c.relative), c.key) << c.relative;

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
  // A trailing slash or "." leaves no component, so "a/b/" and "a/." lose their ends, and a colon
  // inside a name is kept as ordinary text.
  for (const auto& c : listed) EXPECT_EQ(normalize_manifest_key(c.key), c.normalized) << c.key;
}

}  // namespace
}  // namespace vantae
