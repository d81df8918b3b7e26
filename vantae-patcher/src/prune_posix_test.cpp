/*
 * Exercises prune_install and prune_install_logged on a real temporary tree under POSIX rules. The
 * PruneTest fixture builds files and folders below an install folder inside a fresh temporary
 * root. It runs the logged prune with a log that records each console line in lines_, then
 * compares those lines and a sorted listing of what is left. Cases cover protected names and part
 * files, emptied folders, backslash and letter-case keys, links, and a folder swapped for a link
 * between the walk's listing and its actions (through the PruneListed hook). They also cover error
 * texts, JSON output and, in a child process without root rights, entries that cannot be listed or
 * removed.
 */
#include "prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

class PruneTest : public ::testing::Test {
 protected:
  // Only the install folder is made here; the temporary root already exists, and a test that
  // points install_ elsewhere gets its folders from file and folder, which create every missing
  // parent.
  void SetUp() override { fs::create_directory(install_); }

  // Writes bytes at a path relative to install_, creating the parent folders first; the default
  // content is a single byte.
  void file(const fs::path& relative, const std::string& bytes = "x") const {
    fs::create_directories((install_ / relative).parent_path());
    std::ofstream(install_ / relative, std::ios::binary) << bytes;
  }
  void folder(const fs::path& relative) const { fs::create_directories(install_ / relative); }
  // Reads a whole file in binary, used to check that files outside the install folder still hold
  // their bytes after a prune.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Everything below the install folder: folders end in "/", links in "@".
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    // recursive_directory_iterator does not follow directory links by default, so a link is listed
    // once and nothing below it is visited.
    for (const auto& entry : fs::recursive_directory_iterator(install_)) {
      std::string name = entry.path().lexically_relative(install_).string();
      // is_symlink is tested before is_directory because is_directory follows the link, so a
      // directory link would otherwise be listed as "name/" instead of "name@".
      if (entry.is_symlink()) {
        name += "@";
      } else if (entry.is_directory()) {
        name += "/";
      }
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // lines_ is cleared first so that a second prune in the same test shows only its own lines; the
  // log never fails, so any error returned comes from the walk.
  Result<void> prune(const ManifestKeySet& keys) {
    lines_.clear();
    return prune_install_logged(install_, keys, [this](std::string_view line) -> Result<void> {
      lines_.emplace_back(line);
      return {};
    });
  }

  // Each fixture gets its own temporary root; install_ is declared after root_ because members are
  // initialised in declaration order, and install_ is built from root_.
  testing::TempDir root_{"prune-"};
  fs::path install_ = root_ / "game";
  std::vector<std::string> lines_;
};

// Mixes listed keys, unlisted files, chains of folders that the prune will empty, folders already
// empty, and protected names at any depth, then checks that only unlisted, unprotected files go.
TEST_F(PruneTest, RemovesUnlistedFilesAndEmptiedFoldersAndKeepsProtectedOnes) {
  const std::vector<std::string> listed = {"bin/game.exe", "data/keep.pak", "readme.txt"};
  for (const auto& key : listed) file(key);
  file("old.dll");
  file("data/maps/old.pak");
  file("gone/a/b/old.bin");
  folder("empty-before");
  folder("nested/empty/before");
  // Protected at any depth, with everything below them.
  file(".git/objects/ab/cdef");
  file("tools/node_modules/x/index.js");
  file("sub/target/debug/t.o");
  file(".vantae-patch/state.json");
  file(".vantae-patch/state.json.tmp");
  file("deep/er/VantaeLauncher.exe");
  file("VantaeLauncher");
  file("vantae-patcher");
  file("vantae-patcher.exe");
  file("launcher.dat/inner.bin");
  file("profiles/main/save.dat");
  file("settings/options.cfg");  // a folder holding only a protected file is not empty
  file("blob.bin.part");
  file("data/maps2/x.pak.part");
  // Letter case counts: none of these is protected.
  file(".GIT/config");
  file("Profiles/save.dat");
  file("blob.bin.PART");

  ASSERT_TRUE(prune({listed.begin(), listed.end()}));
  // Lines follow the walk, whose order depends on how folders list their entries, so they are
  // compared without regard to order; folders removed are never announced.
  EXPECT_THAT(lines_, UnorderedElementsAreArray({
                          "prune    old.dll",
                          "prune    data/maps/old.pak",
                          "prune    gone/a/b/old.bin",
                          "prune    .GIT/config",
                          "prune    Profiles/save.dat",
                          "prune    blob.bin.PART",
                      }));
  // Folders emptied by the prune (gone/a/b, data/maps) and folders empty beforehand (empty-before,
  // nested/empty/before) are gone, while settings/ stays because it still holds a protected file.
  EXPECT_THAT(
      tree(),
      ElementsAre(".git/", ".git/objects/", ".git/objects/ab/", ".git/objects/ab/cdef",
                  ".vantae-patch/", ".vantae-patch/state.json", ".vantae-patch/state.json.tmp",
                  "VantaeLauncher", "bin/", "bin/game.exe", "blob.bin.part", "data/",
                  "data/keep.pak", "data/maps2/", "data/maps2/x.pak.part", "deep/", "deep/er/",
                  "deep/er/VantaeLauncher.exe", "launcher.dat/", "launcher.dat/inner.bin",
                  "profiles/", "profiles/main/", "profiles/main/save.dat", "readme.txt",
                  "settings/", "settings/options.cfg", "sub/", "sub/target/", "sub/target/debug/",
                  "sub/target/debug/t.o", "tools/", "tools/node_modules/", "tools/node_modules/x/",
                  "tools/node_modules/x/index.js", "vantae-patcher", "vantae-patcher.exe"));

  // A second prune over the result has nothing left to do.
  ASSERT_TRUE(prune({listed.begin(), listed.end()}));
  // The prune is idempotent: with nothing unlisted left, the second run removes nothing and
  // reports nothing.
  EXPECT_THAT(lines_, IsEmpty());
}

// With no keys at all, every file goes and every folder below empties, yet the install folder
// itself is kept.
TEST_F(PruneTest, KeepsTheInstallFolderEvenWhenItEndsUpEmpty) {
  file("a/b/c.bin");
  ASSERT_TRUE(prune({}));
  EXPECT_THAT(lines_, ElementsAre("prune    a/b/c.bin"));
  EXPECT_TRUE(fs::is_directory(install_));
  EXPECT_THAT(tree(), IsEmpty());
}

TEST_F(PruneTest, InstallFolderBelowAProtectedNamePrunesNothing) {
  // The install folder now sits below a folder named target, a protected name, so everything in it
  // counts as protected: neither the file nor the empty folder is removed.
  install_ = root_ / "target" / "Game";
  file("old.dll");
  folder("empty");
  ASSERT_TRUE(prune({}));
  EXPECT_THAT(lines_, IsEmpty());
  EXPECT_THAT(tree(), ElementsAre("empty/", "old.dll"));
}

// Keys are normalized before comparison: "data\\maps\\x.pak" becomes data/maps/x.pak, while
// "a//b.bin" and "c/./d.bin" collapse to a/b.bin and c/d.bin.
TEST_F(PruneTest, KeysWrittenWithBackslashesOrDoubledSeparatorsKeepTheirFiles) {
  // The update run installs the key data\maps\x.pak at data/maps/x.pak on this platform.
  file("data/maps/x.pak");
  file("a/b.bin");
  file("c/d.bin");
  file("back\\slash.bin");  // a name holding a backslash is not the file of key back\slash.bin
  ASSERT_TRUE(prune({"data\\maps\\x.pak", "a//b.bin", "c/./d.bin", "back\\slash.bin"}));
  // The key back\slash.bin normalizes to back/slash.bin, so the file whose name really holds a
  // backslash is unlisted; its line shows the name as found on disk.
  EXPECT_THAT(lines_, ElementsAre("prune    back\\slash.bin"));
  EXPECT_THAT(tree(), ElementsAre("a/", "a/b.bin", "c/", "c/d.bin", "data/", "data/maps/",
                                  "data/maps/x.pak"));
}

// Under Windows rules, "data/maps/X.PAK" keeps Data/Maps/x.pak, and the non-ASCII key keeps its
// file as well, because letter case is ignored for accented letters too.
TEST_F(PruneTest, UnderWindowsRulesAKeyInAnotherLetterCaseKeepsItsFile) {
  // The folder was first created as "Data"; the manifest now lists it as "data".
  file("Data/Maps/x.pak");
  file("Data/\u00c9t\u00e9.bin");
  file("Data/old.pak");
  const ManifestKeySet keys = {"data/maps/X.PAK", "data\\\u00e9T\u00c9.bin"};
  const PruneLog log = [this](std::string_view line) -> Result<void> {
    lines_.emplace_back(line);
    return {};
  };
  // kWindows is passed explicitly, so these rules apply on a POSIX host too; the empty listed hook
  // is skipped.
  ASSERT_TRUE(prune_install_logged(install_, keys, log, {}, NameRules::kWindows));
  EXPECT_THAT(lines_, ElementsAre("prune    Data/old.pak"));
  EXPECT_THAT(tree(),
              ElementsAre("Data/", "Data/Maps/", "Data/Maps/x.pak", "Data/\u00c9t\u00e9.bin"));

  // Byte for byte, the same keys name none of the files.
  lines_.clear();
  // Data/old.pak went in the first run, so byte-for-byte rules leave exactly two files to remove,
  // after which Data/Maps and Data empty and go.
  ASSERT_TRUE(prune_install_logged(install_, keys, log, {}, NameRules::kPosix));
  EXPECT_THAT(lines_, UnorderedElementsAreArray(
                          {"prune    Data/Maps/x.pak", "prune    Data/\u00c9t\u00e9.bin"}));
  EXPECT_THAT(tree(), IsEmpty());
}

// The links cover four cases: a directory link, a file link, a dangling link, and a folder holding
// nothing but a link. None is removed or followed, and only-links/ survives because the link keeps
// it from being empty.
TEST_F(PruneTest, LinksAreNeitherFollowedNorRemoved) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "precious.dat") << "keep";
  std::ofstream(outside / "sub" / "also.dat") << "keep";
  fs::create_directory_symlink(outside, install_ / "dir-link");
  fs::create_symlink(outside / "precious.dat", install_ / "file-link");
  fs::create_symlink(root_ / "nowhere", install_ / "dangling");
  folder("only-links");
  fs::create_directory_symlink(outside / "sub", install_ / "only-links" / "sub-link");

  ASSERT_TRUE(prune({}));
  EXPECT_THAT(lines_, IsEmpty());
  EXPECT_THAT(tree(), ElementsAre("dangling@", "dir-link@", "file-link@", "only-links/",
                                  "only-links/sub-link@"));
  EXPECT_TRUE(fs::exists(outside / "precious.dat"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "also.dat"));
}

// Another user swaps a folder for a link to a folder of the victim's while the prune is under
// way: after the listing of the folder above it (the walk has yet to enter it), or after its own
// listing (the walk is about to remove what it listed). Either way nothing outside the install
// folder goes, and the link stays.
TEST_F(PruneTest, AFolderSwappedForALinkDuringTheWalkLeadsNowhereOutside) {
  const std::vector<std::string> names = {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"};
  // The hook fires once per round: in the first round after the install folder's own listing
  // (empty relative path), and in the second after data/ has been listed.
  for (const fs::path& swap_after : {fs::path(), fs::path("data")}) {
    SCOPED_TRACE("swapped after listing '" + swap_after.string() + "'");
    // Each round starts from a fresh install folder, outside folder and moved folder, so the first
    // round's link and leftovers cannot affect the second.
    fs::remove_all(install_);
    fs::remove_all(root_ / "moved");
    const fs::path outside = root_ / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    for (const auto& name : names) {
      file("data/" + name);
      std::ofstream(outside / name) << "precious";
    }

    lines_.clear();
    const auto pruned = prune_install_logged(
        install_, {},
        [this](std::string_view line) {
          lines_.emplace_back(line);
          return Result<void>{};
        },
        [&](const fs::path& relative) {
          // The hook renames the real data/ out of the install folder and puts a directory link to
          // outside in its place, so the walk's next step meets the link.
          if (relative != swap_after) return;
          fs::rename(install_ / "data", root_ / "moved");
          fs::create_directory_symlink(outside, install_ / "data");
        });
    // The error message is streamed on failure to show why the prune stopped.
    ASSERT_TRUE(pruned) << pruned.error().message();
    for (const auto& name : names) EXPECT_EQ(read(outside / name), "precious") << name;
    EXPECT_THAT(tree(), ElementsAre("data@"));
    // Swapped before the walk entered data, the walk finds only a link there and keeps it, so
    // nothing is announced.
    if (swap_after.empty()) {
      EXPECT_THAT(lines_, IsEmpty());
    } else {
      // What was listed is removed from the folder that was listed, wherever it went.
      EXPECT_EQ(lines_.size(), names.size());
      // An empty folder's iterator equals the end iterator; moved/ itself still exists, only
      // emptied.
      EXPECT_EQ(fs::directory_iterator(root_ / "moved"), fs::directory_iterator());
    }
  }
}

// The install folder is reached through a directory link: the link is followed, so the real folder
// is walked and pruned, and tree() lists the real folder.
TEST_F(PruneTest, AnInstallFolderThatIsALinkIsWalked) {
  file("old.dll");
  file("keep.dll");
  const fs::path link = root_ / "game-link";
  fs::create_directory_symlink(install_, link);
  lines_.clear();
  ASSERT_TRUE(prune_install_logged(link, {"keep.dll"}, [this](std::string_view line) {
    lines_.emplace_back(line);
    return Result<void>{};
  }));
  EXPECT_THAT(lines_, ElementsAre("prune    old.dll"));
  EXPECT_THAT(tree(), ElementsAre("keep.dll"));
}

TEST_F(PruneTest, AFailedLineStopsThePruneBeforeTheRemoval) {
  file("old.dll");
  const auto pruned = prune_install_logged(install_, {}, [](std::string_view) -> Result<void> {
    return fail(Error("failed printing to stdout"));
  });
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().message(), "failed printing to stdout");
  // The log's error is returned before the removal it announces, so old.dll is still there.
  EXPECT_THAT(tree(), ElementsAre("old.dll"));
}

// A missing install folder fails with the walk's error text, which holds the full path and the
// system's ENOENT text.
TEST_F(PruneTest, MissingInstallFolderIsAWalkError) {
  const auto pruned =
      prune_install_logged(root_ / "missing", {}, [](std::string_view) { return Result<void>{}; });
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().message(), "IO error for operation on " + (root_ / "missing").string() +
                                          ": " + os_error_text(ENOENT));
}

// In JSON mode, each removed file becomes one object with "line" and "type" keys on its own output
// line; the emptied folders produce no event.
TEST_F(PruneTest, JsonModeAnnouncesEachRemovedFileAsOneMessageEvent) {
  file("data/old.pak");
  folder("empty");
  ::testing::internal::CaptureStdout();
  const auto pruned = prune_install(install_, {}, Report(OutputMode::kJson, standard_output()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pruned);
  EXPECT_EQ(out, "{\"line\":\"prune    data/old.pak\",\"type\":\"message\"}\n");
  EXPECT_THAT(tree(), IsEmpty());
}

// Runs `prune` in a child without the rights of root (tests run as root, whose rights pass over
// permission bits), and gives back the error chain joined by " | ", or "ok".
std::string prune_without_rights(const fs::path& root, const fs::path& install) {
  // lchown changes the owner of each entry, a link itself rather than its target. The temporary
  // root is then given the same owner and mode 0755.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), 65534, 65534);
  }
  ::chown(root.c_str(), 65534, 65534);
  ::chmod(root.c_str(), 0755);
  const auto child = testing::run_in_child([&] {
    std::string report = "ok";
    // Rights are dropped only when running as root, and setgid comes before setuid because, once
    // the user is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      report = "cannot drop rights";
    } else if (auto pruned = prune_install_logged(install, {},
                                                  [](std::string_view) { return Result<void>{}; });
               !pruned) {
      report.clear();
      // The error chain is joined with " | ", for example "remove {path} | {EACCES text}".
      for (const auto& part : pruned.error().chain()) {
        report += (report.empty() ? "" : " | ") + part;
      }
    }
    // The report goes straight to standard output, which the parent reads back as child.out; a
    // short write makes the child exit with 1.
    const ssize_t written = ::write(STDOUT_FILENO, report.data(), report.size());
    return written == static_cast<ssize_t>(report.size()) ? 0 : 1;
  });
  return child.out;
}

// A folder with mode 0 cannot be listed, so the prune ends with the walk's error naming that
// folder and removes nothing inside it.
TEST_F(PruneTest, AFolderThatCannotBeListedEndsThePrune) {
  file("locked/inside.bin");
  ASSERT_EQ(::chmod((install_ / "locked").c_str(), 0), 0);
  EXPECT_EQ(
      prune_without_rights(root_.path(), install_),
      "IO error for operation on " + (install_ / "locked").string() + ": " + os_error_text(EACCES));
  ::chmod((install_ / "locked").c_str(), 0755);
  // The folder's mode was set back to 0755 just before this, so that tree() can list it; the file
  // inside remains.
  EXPECT_THAT(tree(), ElementsAre("locked/", "locked/inside.bin"));
}

// Mode 0555 lets the folder be listed but not have entries removed, so removing old.bin fails with
// "remove" and its full path, followed by the EACCES text.
TEST_F(PruneTest, AFileThatCannotBeRemovedNamesItsFullPath) {
  file("sealed/old.bin");
  ASSERT_EQ(::chmod((install_ / "sealed").c_str(), 0555), 0);
  EXPECT_EQ(prune_without_rights(root_.path(), install_),
            "remove " + (install_ / "sealed" / "old.bin").string() + " | " + os_error_text(EACCES));
  EXPECT_TRUE(fs::exists(install_ / "sealed" / "old.bin"));
}

}  // namespace
}  // namespace vantae
