/*
 * Turns a manifest into an install-state record stamped with whole Unix seconds, writes it as JSON
 * with a fixed two-space layout, and stores it through write_atomic. The state file's place is the
 * install folder joined with either a given state folder or the default folder. Every text field
 * is checked for valid UTF-8 before it is emitted, and the first bad one fails the whole
 * serialization.
 */
#include "vantae/install_state.h"

#include <cstdio>

#include "vantae/atomic_write.h"
#include "vantae/json_text.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

// Indents two spaces per level, then writes the key as a JSON string followed by ": "; the caller
// appends the value.
void append_key(std::string& out, int level, std::string_view key) {
  out.append(static_cast<std::size_t>(level) * 2, ' ');
  append_json_string(out, key);
  out += ": ";
}


}  // namespace

Result<InstallState> install_state_from_manifest(const Manifest& manifest,
                                                 std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A negative count would wrap when cast to the unsigned field, so a clock before 1970 fails
  // instead.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return fail(Error("second time provided was later than self")
                    .context("system clock is before unix epoch"));
  }
  InstallState state;
  // The record's schema is fixed at 1, whatever the manifest's schema is.
  state.schema = 1;
  state.app_id = manifest.app_id;
  state.channel = manifest.channel;
  state.version = manifest.version;
  // duration_cast truncates toward zero, so 1712345678.9 seconds is stored as 1712345678.
  state.updated_unix = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  state.files = manifest.files;
  return state;
}

// Same as above, stamped with the current system time.
Result<InstallState> install_state_from_manifest(const Manifest& manifest) {
  return install_state_from_manifest(manifest, std::chrono::system_clock::now());
}

std::filesystem::path resolve_state_dir(const std::filesystem::path& install_dir,
                                        const std::filesystem::path& state_dir) {
  // An absolute value replaces the install folder; anything else is joined onto it.
  return install_dir / state_dir;
}

std::filesystem::path state_file_path(const std::filesystem::path& install_dir,
                                      const std::optional<std::filesystem::path>& state_dir) {
  // With no state folder given, the default folder under the install folder is used.
  if (state_dir) return resolve_state_dir(install_dir, *state_dir) / kStateFileName;
  return install_dir / kStateDirName / kStateFileName;
}

Result<std::string> serialize_install_state(const InstallState& state) {
  // The three top-level texts are checked before any output is built.
  for (const std::string_view text :
       {std::string_view(state.app_id), std::string_view(state.channel),
        std::string_view(state.version)}) {
    if (!is_valid_utf8(text)) return fail("text is not valid UTF-8");
  }
  std::string out = "{\n";
  append_key(out, 1, "schema");
  out += std::to_string(state.schema) + ",\n";
  append_key(out, 1, "app_id");
  append_json_string(out, state.app_id);
  out += ",\n";
  append_key(out, 1, "channel");
  append_json_string(out, state.channel);
  out += ",\n";
  append_key(out, 1, "version");
  append_json_string(out, state.version);
  out += ",\n";
  append_key(out, 1, "updated_unix");
  out += std::to_string(state.updated_unix) + ",\n";
  append_key(out, 1, "files");
  // An empty map is written as "{}" on the "files" line itself.
  if (state.files.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [key, file] : state.files) {
      // Keys and hashes are checked as they are reached, so a bad entry fails part way through and
      // the partial text is discarded.
      if (!is_valid_utf8(key) || !is_valid_utf8(file.sha256)) return fail("text is not valid UTF-8");
      if (!first) out += ",\n";
      first = false;
      append_key(out, 2, key);
      out += "{\n";
      append_key(out, 3, "size");
      out += std::to_string(file.size) + ",\n";
      append_key(out, 3, "sha256");
      append_json_string(out, file.sha256);
      out += ",\n";
      append_key(out, 3, "executable");
      out += file.executable ? "true" : "false";
      // The closing braces are written at 4 and 2 spaces, matching levels 2 and 1 of append_key.
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

// Stamps the record with the current time and serializes it, adding the context "serialize install
// state" to a failure, then returns write_atomic's result unchanged.
Result<void> write_install_state(std::filesystem::path path, const Manifest& manifest) {
  auto state = install_state_from_manifest(manifest);
  if (!state) return fail(std::move(state.error()));
  auto bytes = serialize_install_state(*state);
  if (!bytes) return fail(std::move(bytes.error()).context("serialize install state"));
  return write_atomic(std::move(path), *bytes);
}

}  // namespace vantae
