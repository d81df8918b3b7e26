#include "prune.h"

#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "platform/files.h"
#include "vantae/fsutil.h"
#include "vantae/protected_paths.h"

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
// the listing is under way may skip others, and one open listing at a time bounds descriptor use
// at any depth.
Result<std::vector<Entry>> list_folder(const fs::path& folder) {
  auto reader = platform::FolderReader::open(folder);
  if (!reader) return fail(walk_error(folder, reader.error()));
  std::vector<Entry> entries;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return fail(walk_error(folder, entry.error()));
    if (!*entry) break;
    entries.push_back({std::move((*entry)->name), kind_of((*entry)->kind)});
  }
  return entries;
}

bool is_protected(const fs::path& path) {
  return is_excluded_path(path) || is_launcher_file(path) || is_user_data_path(path) ||
         is_partial_download(path);
}

// A folder is removed only when a fresh listing finds nothing in it; a listing that fails after
// opening keeps the folder, one that cannot be opened ends the prune.
Result<void> remove_if_empty(const fs::path& folder) {
  {
    auto reader = platform::FolderReader::open(folder);
    if (!reader) return fail(std::move(reader.error()));
    auto entry = reader->next();
    if (!entry || *entry) return {};
  }
  if (auto removed = platform::remove_empty_folder(folder); !removed) {
    return fail(std::move(removed.error()).context("remove " + display_path(folder)));
  }
  return {};
}

struct Frame {
  fs::path relative;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

class Pruner {
 public:
  Pruner(const fs::path& install_dir, const ManifestKeySet& manifest_keys, const PruneLog& log)
      : install_dir_(install_dir), log_(log) {
    // A key may be written with "\" or with doubled separators; the file it installs is walked
    // under the key's "/"-joined form, and must be found under that form.
    for (const std::string& key : manifest_keys) keys_.insert(normalize_manifest_key(key));
  }

  Result<void> run() {
    auto root = list_folder(install_dir_);
    if (!root) return fail(std::move(root.error()));
    std::vector<Frame> stack;
    stack.push_back({fs::path(), std::move(*root)});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.entries.size()) {
        // Every entry beneath this folder has had its turn: now the folder itself. The install
        // folder is the bottom frame and is never visited as an entry.
        const fs::path relative = std::move(frame.relative);
        stack.pop_back();
        if (stack.empty()) break;
        if (auto visited = visit_folder(relative); !visited) return visited;
        continue;
      }
      const Entry& entry = frame.entries[frame.next++];
      const fs::path relative = frame.relative / entry.name;
      switch (entry.kind) {
        case EntryKind::kFolder: {
          auto listing = list_folder(install_dir_ / relative);
          if (!listing) return fail(std::move(listing.error()));
          stack.push_back({relative, std::move(*listing)});
          break;
        }
        case EntryKind::kLink:
          break;
        case EntryKind::kFile:
          if (auto visited = visit_file(relative); !visited) return visited;
          break;
      }
    }
    return {};
  }

 private:
  Result<void> visit_folder(const fs::path& relative) {
    const fs::path full = install_dir_ / relative;
    if (is_protected(full)) return {};
    return remove_if_empty(full);
  }

  Result<void> visit_file(const fs::path& relative) {
    const fs::path full = install_dir_ / relative;
    if (is_protected(full)) return {};
    const std::string key = manifest_key_for_path(relative);
    if (keys_.contains(key)) return {};
    if (auto logged = log_("prune    " + key); !logged) return logged;
    if (auto removed = platform::remove_file(full); !removed) {
      return fail(std::move(removed.error()).context("remove " + display_path(full)));
    }
    return {};
  }

  const fs::path& install_dir_;
  const PruneLog& log_;
  ManifestKeySet keys_;
};

}  // namespace

Result<void> prune_install_logged(const fs::path& install_dir, const ManifestKeySet& manifest_keys,
                                  const PruneLog& log) {
  return Pruner(install_dir, manifest_keys, log).run();
}

Result<void> prune_install(const fs::path& install_dir, const ManifestKeySet& manifest_keys,
                           bool json_progress) {
  return prune_install_logged(install_dir, manifest_keys, [json_progress](std::string_view line) {
    return log_message(json_progress, line);
  });
}

}  // namespace vantae
