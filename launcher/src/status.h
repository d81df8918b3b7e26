#pragma once

// The status report that the page builds its view from: settings, installed version, what the
// patch server offers (the remote update check), the update rule, file paths, existence flags.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "vantae/channel.h"
#include "vantae/error.h"

namespace launcher {

/// The installed channel and version, as the launcher reads the install state file.
struct InstallState {
  std::string channel;
  std::string version;

  friend bool operator==(const InstallState&, const InstallState&) = default;
};

/// What the patch server offers for the configured channel. When `error` is set, the four
/// optional members are empty and `file_count` is 0.
struct RemoteSummary {
  std::optional<std::string> app_id;          ///< "appId"
  std::optional<std::string> channel;         ///< "channel"
  std::optional<std::string> version;         ///< "version"
  std::optional<std::uint64_t> created_unix;  ///< "createdUnix"
  std::uint64_t file_count = 0;               ///< "fileCount"
  std::optional<std::string> error;           ///< "error"

  friend bool operator==(const RemoteSummary&, const RemoteSummary&) = default;
};

/// The settings file's and the install state file's paths, as text.
struct StatusPaths {
  std::string config;
  std::string state;
};

/// Which configured paths exist (a file or a folder, links followed).
struct ExistsFlags {
  bool install_dir = false;  ///< "installDir"
  bool patcher = false;      ///< "patcher"
  bool game = false;         ///< "game"
  bool test_center = false;  ///< "testCenter"
  bool settings = false;     ///< "settings"
};

/// The whole report, members in declared (and written) order.
struct LauncherStatus {
  LauncherConfig config;
  std::optional<InstallState> state;
  RemoteSummary remote;
  bool update_available = false;  ///< "updateAvailable"
  StatusPaths paths;
  ExistsFlags exists;
  bool patching = false;
};

/// The longest `appId`, `channel` and `version` the remote check takes, in bytes of UTF-8: a
/// longer one fails the check with "the manifest's {member} is longer than {bound} bytes". The
/// JSON reader's account of a fault in `error` is cut after as many bytes. A real manifest's
/// texts are short; a server's cannot make the page's status large.
inline constexpr std::size_t kMaxSummaryTextBytes = 4096;

/// The bound on the whole remote request.
inline constexpr std::chrono::milliseconds kRemoteTimeout{5000};

/// Builds the report afresh: loads the settings, reads the install state file, asks the patch
/// server (blocking for at most `kRemoteTimeout`), applies the update rule and checks the paths.
/// Fails only when the settings or the settings file's path cannot be had.
vantae::Result<LauncherStatus> build_status(bool patching);

/// The longest install state file that is read. The patcher writes the whole file map of a
/// manifest it accepted (at most `vantae::kMaxManifestBytes`) into it, in a form that is less
/// than twice as long as the manifest's own, so no file it writes is refused. A longer file,
/// like anything at the name that is not a regular file (a pipe, a device), reads as no state.
inline constexpr std::uint64_t kMaxStateFileBytes = std::uint64_t{2} * vantae::kMaxManifestBytes;

/// Reads the install state file's text strictly: one object (or two-element array) with the
/// strings `channel` and `version`, each once; other keys are skipped.
vantae::Result<InstallState> parse_install_state(std::string_view text);

/// GETs `vantae::channel_manifest_url(server, channel)` within `timeout`, taking at most
/// `vantae::kMaxManifestBytes` of body, and summarises the answer with
/// `summarize_manifest_body`; failures end up in `error`.
RemoteSummary check_remote(std::string_view server, std::string_view channel,
                           std::chrono::milliseconds timeout = kRemoteTimeout);

/// Reads a manifest response body as one JSON value (strictly, as `vantae::read_json` does) and
/// summarises it: an envelope's "manifest" member, else the body itself. Only the summary's
/// members are kept as the text streams past (of "files", its keys). A body that does not read
/// gives only `error`: "Failed to read JSON: " and the fault ("expected value at line 1 column 1"
/// for a byte-order mark, "recursion limit exceeded at line {L} column {C}", else the JSON
/// library's words).
RemoteSummary summarize_manifest_body(std::string_view body);

/// `summarize_manifest_body` on a body read piece by piece as it arrives (a `vantae::JsonPieces`),
/// never held whole: the same summary for the same text.
RemoteSummary summarize_manifest_body(const std::function<std::string_view()>& body);

/// True exactly when an install is known, the check succeeded, and the server offers a
/// different version on the configured channel.
bool update_available(const std::optional<InstallState>& state, const RemoteSummary& remote,
                      std::string_view configured_channel);

/// Compact JSON texts, members in declared order, every member present, null for absent.
std::string to_json(const InstallState& state);
std::string to_json(const RemoteSummary& remote);
std::string to_json(const StatusPaths& paths);
std::string to_json(const ExistsFlags& exists);
std::string to_json(const LauncherStatus& status);

}  // namespace launcher
