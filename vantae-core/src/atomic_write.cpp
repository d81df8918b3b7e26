#include "vantae/atomic_write.h"

#include <string>
#include <utility>

#include "platform/files.h"
#include "vantae/display_path.h"
#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Whether `name` is exactly spelled by its UTF-8 text: valid UTF-8 bytes on POSIX, no unpaired
// surrogate on Windows.
bool is_text_name(const fs::path& name) {
  const std::string text = path_to_utf8(name);
  return is_valid_utf8(text) && path_from_utf8(text) == name;
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target) {
  // Built from the native name so that a name the system holds but UTF-8 cannot spell keeps its
  // exact form up to the extension.
  const fs::path::string_type name = target.filename().native();
  const std::size_t dot = name.rfind(fs::path::value_type{'.'});
  fs::path temp_name;
  if (dot == fs::path::string_type::npos || dot == 0) {
    temp_name = fs::path(name) += ".write.tmp";
  } else if (is_text_name(fs::path(name.substr(dot + 1)))) {
    temp_name = fs::path(name) += ".tmp";
  } else {
    temp_name = fs::path(name.substr(0, dot)) += ".write.tmp";
  }
  return target.parent_path() / temp_name;
}

Result<void> create_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (auto created = platform::create_folders(parent); !created) {
    return fail(path_error(std::move(created.error()), "create", parent));
  }
  return {};
}

Result<void> write_atomic(fs::path target, std::string_view bytes) {
  if (auto created = create_parent_dir(target); !created) return created;
  const fs::path temp = atomic_temp_path(target);
  {
    auto file = platform::File::open(temp, platform::OpenMode::kTruncate);
    if (!file) return fail(path_error(std::move(file.error()), "create", temp));
    if (auto written = file->write(bytes); !written) {
      return fail(path_error(std::move(written.error()), "write", temp));
    }
    if (auto synced = file->sync(); !synced) {
      return fail(path_error(std::move(synced.error()), "sync", temp));
    }
  }
  if (auto replaced = platform::replace_file(temp, target); !replaced) {
    return fail(path_error(std::move(replaced.error()), "replace", target));
  }
  // The rename is only durable once the folder's entry is on disk; a crash before that could
  // bring back the old file. The new content is already in place, so a failure here is not
  // reported (some file systems cannot sync a folder).
  platform::sync_folder_of(target);
  return {};
}

}  // namespace vantae
