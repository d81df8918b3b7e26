#include "update_run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "changed_file.h"
#include "download_queue.h"
#include "output.h"
#include "patcher_request.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "prune.h"
#include "up_to_date_check.h"
#include "vantae/address_text.h"
#include "vantae/atomic_write.h"
#include "vantae/channel.h"
#include "vantae/display_path.h"
#include "vantae/install_state.h"
#include "vantae/key_rules.h"
#include "vantae/manifest.h"
#include "vantae/signing.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// The files a run works on, made once from its arguments: the install folder, the state file
// and, beside it, the file whose lock the run holds for as long as it works on the install folder.
struct RunPaths {
  explicit RunPaths(const Args& args)
      : install_dir(args.install_dir),
        state_file(state_file_path(args.install_dir, args.state_dir)),
        lock_file(state_file.parent_path() / kLockFileName) {}

  fs::path install_dir;
  fs::path state_file;
  fs::path lock_file;
};

// Two runs on one install folder write the same part files and the same state file, and one may
// go on writing a file the other has verified and installed: a run holds the lock file's lock
// from before the manifest fetch to its end. The lock goes with the open file, so a run that is
// killed leaves nothing that blocks the next one.
Result<platform::File> lock_install_dir(const RunPaths& paths) {
  const fs::path& lock_path = paths.lock_file;
  if (auto created = create_parent_dir(lock_path); !created) return fail(created.error());
  auto file = platform::File::open(lock_path, platform::OpenMode::kAppend);
  if (!file) return fail(path_error(std::move(file.error()), "open", lock_path));
  if (auto locked = file->try_lock_exclusive(); !locked) {
    platform::LockError& error = locked.error();
    if (error.held_elsewhere) {
      return fail(std::move(error.error)
                      .context("another update is running in " + display_path(paths.install_dir)));
    }
    return fail(path_error(std::move(error.error), "lock", lock_path));
  }
  return std::move(*file);
}

// The manifest, read as its body arrives, with the patcher's own texts for a fetch that failed;
// a failed fetch wins over what was read of it.
Result<ManifestEnvelope> fetch_manifest(const std::string& url) {
  const std::string shown_url = redact_address_password(url);
  std::optional<Result<ManifestEnvelope>> envelope;
  // Only a 200 answer carries the manifest; any other is refused at its head, body unread.
  auto answer = platform::http_get_streamed(
      patcher_request(url), kMaxManifestBytes,
      [](const platform::HttpHead& head) { return head.status == 200; },
      [&](const platform::HttpBodyReader& body) { envelope = parse_manifest(body); });
  // The body is read once whenever the head was taken, so a fetch that succeeded has read it.
  if (answer) return std::move(*envelope);
  const platform::HttpError& error = answer.error();
  if (error.kind == platform::HttpErrorKind::kAborted) {
    return fail(shown_url + " returned HTTP " + std::to_string(error.status));
  }
  if (error.kind == platform::HttpErrorKind::kBodyTooLarge) {
    return fail("manifest " + shown_url + " is larger than the limit of " +
                std::to_string(kMaxManifestBytes) + " bytes");
  }
  Error failure(error.message());
  // A status of 200 means the head was accepted: only the body's read can have failed, and that
  // error stands alone.
  if (error.status == 200) return fail(std::move(failure));
  return fail(std::move(failure).context("download " + shown_url));
}

Result<void> apply_trust_policy(const ManifestEnvelope& envelope, const Args& args,
                                const Report& report) {
  const bool trusted_key = args.trusted_public_key.has_value();
  if (!envelope.signature) {
    if (trusted_key) {
      return fail("channel '" + args.channel +
                  "' is unsigned, but a trusted public key was provided");
    }
    return report.message("warning: manifest is unsigned");
  }
  if (!trusted_key) {
    return report.message("warning: manifest is signed but no trusted public key was provided");
  }
  if (auto r = verify_manifest_signature(envelope.manifest, *envelope.signature,
                                         *args.trusted_public_key);
      !r) {
    return r;
  }
  return report.message("verified signed manifest for channel '" + args.channel + "'");
}

}  // namespace

Result<void> run_update(const Args& args, const Report& report) {
  const RunPaths paths(args);
  if (auto created = platform::create_folders(paths.install_dir); !created) {
    return fail(path_error(std::move(created.error()), "create", paths.install_dir));
  }
  auto lock = lock_install_dir(paths);
  if (!lock) return fail(std::move(lock.error()));

  auto envelope = fetch_manifest(channel_manifest_url(args.server, args.channel));
  if (!envelope) return fail(std::move(envelope.error()));
  const ValidManifest& manifest = envelope->manifest;

  if (auto r = apply_trust_policy(*envelope, args, report); !r) return r;
  // The keys of the run's own files, found once the lock file exists and so its folder.
  const StateFolderKeys own_keys =
      state_folder_keys(paths.install_dir, paths.state_file, paths.lock_file);
  if (auto r = validate_state_folder_keys(*manifest, own_keys); !r) return r;

  ManifestKeySet keys;
  std::vector<ChangedFile> changed;
  RunTotals totals;
  {
    // The workers run ahead of this loop in key order; every key is a safe relative path, so no
    // file outside the install folder is ever hashed.
    auto next_to_check = manifest->files.begin();
    UpToDateCheck check(
        [&]() -> std::optional<UpToDateJob> {
          if (next_to_check == manifest->files.end()) return std::nullopt;
          const auto& [key, entry] = *next_to_check;
          ++next_to_check;
          return UpToDateJob{key_install_path(paths.install_dir, key), entry.size, entry.sha256};
        },
        std::min<std::size_t>(platform::processor_count(), manifest->files.size()));
    for (const auto& [key, entry] : manifest->files) {
      keys.insert(keys.end(), key);
      auto checked = check.next();
      if (!checked) return fail("the install check ended before " + key);
      if (checked->unchanged) {
        if (auto r = report.message("ok       " + key); !r) return r;
        continue;
      }
      totals.total_bytes += entry.size;
      changed.push_back(
          ChangedFile{key, entry.sha256, entry.size, entry.executable, std::move(checked->target)});
    }
  }

  if (auto r = report.event(
          to_event(ManifestEvent{manifest->app_id, changed.size(), manifest->channel,
                                 totals.total_bytes, manifest->files.size(), manifest->version}));
      !r) {
    return r;
  }

  if (auto r = download_files(changed, args.server, totals, report); !r) return r;
  const std::uint64_t finished = changed.size();

  if (args.prune) {
    // A state folder inside the install folder under a name the prune does not know: the held
    // lock file must stay, or a run that starts meanwhile would lock a new file of that name, and
    // so must the state file, which the launcher may read meanwhile.
    for (const auto* own : {&own_keys.lock_file, &own_keys.state_file}) {
      if (*own) keys.insert(**own);
    }
    if (auto r = prune_install(paths.install_dir, keys, report); !r) return r;
  }

  if (auto r = write_install_state(paths.state_file, *manifest); !r) return r;

  if (auto r = report.event(to_event(
          CompleteEvent{finished, manifest->channel, totals.total_bytes, manifest->version}));
      !r) {
    return r;
  }
  return report.message("patched '" + manifest->channel + "' to version '" + manifest->version +
                        "' (" + std::to_string(finished) + " changed files)");
}

}  // namespace vantae
