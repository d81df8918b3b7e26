#pragma once

// Where a channel's manifest lives on the patch server, and how large its body and its texts may
// be.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantae {

/// The largest manifest body read from a patch server, counted in decoded bytes. Far above any
/// real channel (a million entries take about 250 MB of text), low enough that a hostile or
/// broken server cannot make the patcher or the launcher hold an endless body in memory.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{512} * 1024 * 1024;

/// The longest text of a manifest that is read, in bytes of UTF-8 after unescaping: a string
/// member that a record keeps, or a key of `files`. Far above any real one (a version, a digest,
/// a path: Windows' longest is 32,767 UTF-16 units, under 100 KiB), low enough that no one text
/// of a hostile body costs much memory; a longer one is refused without being held.
inline constexpr std::size_t kMaxManifestTextBytes = std::size_t{1} << 20;

/// `server` without its trailing "/" characters: the base that the server's paths are joined to.
std::string_view server_base(std::string_view server);

/// The address of a channel's manifest: `server_base(server)`, then "/channels/{channel}.json".
std::string channel_manifest_url(std::string_view server, std::string_view channel);

/// The address of a blob: `server_base(server)`, then "/blobs/{sha256}".
std::string blob_url(std::string_view server, std::string_view sha256);

}  // namespace vantae
