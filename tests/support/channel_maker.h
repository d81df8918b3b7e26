#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vantae/error.h"
#include "vantae/manifest.h"

// Builds patch-server folders the way a publisher does: blobs named by their SHA-256 under
// blobs/, a channel manifest under channels/, optionally signed with an Ed25519 key.

namespace vantae::testing {

/// An Ed25519 key pair held by OpenSSL.
class SigningKey {
 public:
  /// A fresh random key.
  static Result<SigningKey> generate();
  /// Reads a PEM private key file.
  static Result<SigningKey> load(const std::filesystem::path& pem_file);
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  /// Writes the private key as PEM (mode 0600).
  Result<void> save(const std::filesystem::path& pem_file) const;
  /// The public key: 32 bytes in standard Base64 (44 characters).
  [[nodiscard]] std::string public_key_base64() const;
  /// The Ed25519 signature of `message` in standard Base64 (88 characters).
  [[nodiscard]] Result<std::string> sign_base64(std::string_view message) const;

 private:
  struct Impl;
  explicit SigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// A manifest with schema 1 and the given identity; files are added with `add_blob`.
Manifest make_manifest(std::string app_id, std::string channel, std::string version,
                       std::uint64_t created_unix = 1700000000);

/// Writes `content` as "{server_root}/blobs/{sha256}" and lists it in `manifest` under `key`.
/// Returns the digest.
Result<std::string> add_blob(const std::filesystem::path& server_root, Manifest& manifest,
                             const std::string& key, std::string_view content,
                             bool executable = false);

/// Lists the file `source` in `manifest` under `key` and places its blob under blobs/ (a hard
/// link when possible, else a copy), without reading it into memory.
Result<std::string> add_blob_file(const std::filesystem::path& server_root, Manifest& manifest,
                                  const std::string& key, const std::filesystem::path& source,
                                  bool executable = false);

/// Adds every regular file below `tree` with its "/"-joined relative path as key.
Result<void> add_tree(const std::filesystem::path& server_root, Manifest& manifest,
                      const std::filesystem::path& tree);

/// The document for `manifest`: an envelope with a signature block when `key` is given, else an
/// envelope without one. Pretty-printed.
Result<std::string> manifest_document(const Manifest& manifest, const SigningKey* key);

/// Writes `manifest_document` as "{server_root}/channels/{channel_file}.json".
Result<void> write_channel(const std::filesystem::path& server_root,
                           const std::string& channel_file, const Manifest& manifest,
                           const SigningKey* key);

}  // namespace vantae::testing
