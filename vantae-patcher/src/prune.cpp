#include "prune.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "vantae/display_path.h"
#include "vantae/key_rules.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

enum class EntryKind { kFolder, kLink, kFile };

struct Entry {
  fs::path name;
  EntryKind kind;
};

Error walk_error(const fs::path& path, const Error& error) {
  return Error("IO error for operation on " + display_path(path) + ": " + error.message());
}

// Anything that is neither a folder nor a link (a device, a pipe, a socket) is pruned as a file.
EntryKind kind_of(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::kFolder:
      return EntryKind::kFolder;
    case platform::FileKind::kLink:
      return EntryKind::kLink;
    case platform::FileKind::kFile:
    case platform::FileKind::kOther:
      break;
  }
  return EntryKind::kFile;
}

// The whole listing of a folder, read before anything in it is removed: removing entries while
// the listing is under way may skip others.
Result<std::vector<Entry>> list_folder(platform::Folder& folder, const fs::path& path) {
  std::vector<Entry> entries;
  for (;;) {
    auto entry = folder.next();
    if (!entry) return fail(walk_error(path, entry.error()));
    if (!*entry) break;
    entries.push_back({std::move((*entry)->name), kind_of((*entry)->kind)});
  }
  return entries;
}

bool is_protected(const fs::path& path) {
  return is_excluded_path(path) || is_launcher_file(path) || is_user_data_path(path) ||
         is_partial_download(path);
}

// Every folder below the install folder is opened through its parent's handle and every removal
// names its entry relative to the handle of the folder that holds it. A path is looked up afresh
// at each use, so a folder swapped for a link between the listing and the removals would lead a
// path-based walk into the link's target, which may lie anywhere.
struct Frame {
  fs::path relative;
  platform::Folder folder;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

class Pruner {
 public:
  Pruner(const fs::path& install_dir, const ManifestKeySet& manifest_keys, const PruneLog& log,
         const PruneListed& listed, NameRules rules)
      : install_dir_(install_dir), log_(log), listed_(listed), rules_(rules) {
    // A key may be written with "\" or with doubled separators; the file it installs is walked
    // under the key's "/"-joined form, and must be found under that form. Where letter case
    // does not tell names apart, the file may be walked under another case than the key's.
    for (const std::string& key : manifest_keys) keys_.insert(key_comparison_form(key, rules));
  }

  Result<void> run() {
    auto root = platform::Folder::open(install_dir_);
    if (!root) return fail(walk_error(install_dir_, root.error()));
    std::vector<Frame> stack;
    if (auto entered = enter(stack, fs::path(), std::move(*root)); !entered) return entered;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        // Every entry beneath this folder has had its turn: now the folder itself. The install
        // folder is the bottom frame and is never visited as an entry.
        const fs::path relative = std::move(frame.relative);
        stack.pop_back();
        if (stack.empty()) break;
        if (auto visited = visit_folder(stack.back().folder, relative); !visited) return visited;
        continue;
      }
      const Entry& entry = frame.entries[frame.next++];
      const fs::path relative = frame.relative / entry.name;
      switch (entry.kind) {
        case EntryKind::kFolder: {
          auto child = frame.folder.open_folder(entry.name);
          if (!child) return fail(walk_error(install_dir_ / relative, child.error()));
          // A link now, whatever the listing said: left alone like every link.
          if (!*child) break;
          if (auto entered = enter(stack, relative, std::move(**child)); !entered) return entered;
          break;
        }
        case EntryKind::kLink:
          break;
        case EntryKind::kFile:
          if (auto visited = visit_file(frame.folder, entry.name, relative); !visited) {
            return visited;
          }
          break;
      }
    }
    return {};
  }

 private:
  // Lists `folder` and makes it the walk's current folder.
  Result<void> enter(std::vector<Frame>& stack, const fs::path& relative, platform::Folder folder) {
    auto listing = list_folder(folder, install_dir_ / relative);
    if (!listing) return fail(std::move(listing.error()));
    stack.push_back({relative, std::move(folder), std::move(*listing)});
    if (listed_) listed_(relative);
    return {};
  }

  // A folder is removed only when a fresh listing finds nothing in it; a listing that fails after
  // opening keeps the folder, one that cannot be opened ends the prune.
  Result<void> visit_folder(const platform::Folder& parent, const fs::path& relative) {
    const fs::path full = install_dir_ / relative;
    if (is_protected(full)) return {};
    const fs::path name = relative.filename();
    {
      auto folder = parent.open_folder(name);
      if (!folder) return fail(std::move(folder.error()));
      if (!*folder) return {};
      auto entry = (*folder)->next();
      if (!entry || *entry) return {};
    }
    if (auto removed = parent.remove_empty_folder(name); !removed) {
      return fail(path_error(std::move(removed.error()), "remove", full));
    }
    return {};
  }

  Result<void> visit_file(const platform::Folder& parent, const fs::path& name,
                          const fs::path& relative) {
    const fs::path full = install_dir_ / relative;
    if (is_protected(full)) return {};
    const std::string key = manifest_key_for_path(relative);
    if (keys_.contains(rules_ == NameRules::kWindows ? upcase_name(key) : key)) return {};
    if (auto logged = log_("prune    " + key); !logged) return logged;
    if (auto removed = parent.remove_file(name); !removed) {
      return fail(path_error(std::move(removed.error()), "remove", full));
    }
    return {};
  }

  const fs::path& install_dir_;
  const PruneLog& log_;
  const PruneListed& listed_;
  NameRules rules_;
  ManifestKeySet keys_;
};

}  // namespace

Result<void> prune_install_logged(const fs::path& install_dir, const ManifestKeySet& manifest_keys,
                                  const PruneLog& log, const PruneListed& listed, NameRules rules) {
  return Pruner(install_dir, manifest_keys, log, listed, rules).run();
}

Result<void> prune_install(const fs::path& install_dir, const ManifestKeySet& manifest_keys,
                           const Report& report) {
  return prune_install_logged(install_dir, manifest_keys,
                              [&report](std::string_view line) { return report.message(line); });
}

}  // namespace vantae
