#include "blob_install.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/files.h"
#include "vantae/display_path.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// The part file's length and digest are what its fetch measured and computed.
Result<void> verify_part(const ChangedFile& file, const fs::path& part, std::uint64_t length,
                         Result<std::string> digest) {
  if (length != file.size) {
    return fail("downloaded " + std::to_string(length) + " bytes for " + file.path + ", expected " +
                std::to_string(file.size));
  }
  if (!digest) return fail(std::move(digest.error()));
  if (*digest != file.sha256) {
    // The wrong digest is the error to report; a part file that stays is checked again next run.
    (void)platform::remove_file(part);
    return fail("downloaded blob " + file.sha256 + " but hash was " + *digest);
  }
  return {};
}

// Moves a verified part file onto its target, in the folder the fetch made for both.
Result<void> install_part_file(const fs::path& part_path, const fs::path& target) {
  if (platform::path_exists(target)) {
    if (auto removed = platform::remove_file(target); !removed) {
      return fail(path_error(std::move(removed.error()), "remove", target));
    }
  }
  if (auto replaced = platform::replace_file(part_path, target); !replaced) {
    return fail(
        std::move(replaced.error())
            .context("replace " + display_path(target) + " with " + display_path(part_path)));
  }
  return {};
}

}  // namespace

Result<void> verify_and_install(const ChangedFile& file, const fs::path& part, Fetched fetched) {
  if (!fetched.outcome) {
    if (fetched.remove_part) (void)platform::remove_file(part);
    return fetched.outcome;
  }
  if (auto r = verify_part(file, part, fetched.length, std::move(fetched.digest)); !r) return r;
  return install_part_file(part, file.target);
}

}  // namespace vantae
