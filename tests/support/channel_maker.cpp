/*
 * Lays out a patch-server folder for tests: file contents go to blobs/ under their SHA-256 hex
 * name, each file is recorded in a Manifest under a chosen key, and the manifest is rendered as
 * JSON into channels/. Callers start with make_manifest, fill it through add_blob, add_blob_file
 * or add_tree on the same server_root, then call write_channel. SigningKey owns an OpenSSL Ed25519
 * key through a private Impl and is needed only for a signed document.
 */
#include "channel_maker.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantae/sha256.h"
#include "vantae/signing.h"

namespace vantae::testing {
namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock also writes a terminating NUL, so the buffer holds four characters per started
// group of three bytes plus one: 32 bytes need 4*11+1 = 45, and the returned n = 44 excludes the
// NUL.
std::string base64(const unsigned char* bytes, std::size_t length) {
  std::vector<unsigned char> out(4 * ((length + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

// A parent folder that could not be created makes the stream fail, and that failure is what the
// returned error reports.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("write " + path.string());
  return {};
}

}  // namespace

// EVP_PKEY_free ignores null, so an Impl whose key was never obtained is freed quietly on the
// failure paths of generate and load.
struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::generate() {
  auto impl = std::make_unique<Impl>();
  impl->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (impl->key == nullptr) return fail("generate Ed25519 key");
  return SigningKey(std::move(impl));
}

Result<SigningKey> SigningKey::load(const fs::path& pem_file) {
  FILE* file = std::fopen(pem_file.c_str(), "rb");
  if (file == nullptr) return fail(Error::from_os_error(errno).context("open " + pem_file.string()));
  auto impl = std::make_unique<Impl>();
  impl->key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // A readable key of another type is rejected with the same error as an unreadable file.
  if (impl->key == nullptr || EVP_PKEY_get_id(impl->key) != EVP_PKEY_ED25519) {
    return fail("read Ed25519 private key " + pem_file.string());
  }
  return SigningKey(std::move(impl));
}

// chmod runs right after the file is created and before any key bytes are written; the PEM is
// written unencrypted, with no cipher or passphrase.
Result<void> SigningKey::save(const fs::path& pem_file) const {
  FILE* file = std::fopen(pem_file.c_str(), "wb");
  if (file == nullptr) return fail(Error::from_os_error(errno).context("create " + pem_file.string()));
  ::chmod(pem_file.c_str(), 0600);
  const bool ok =
      PEM_write_PrivateKey(file, impl_->key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  if (!ok) return fail("write " + pem_file.string());
  return {};
}

std::string SigningKey::public_key_base64() const {
  std::array<unsigned char, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(impl_->key, raw.data(), &length);
  return base64(raw.data(), length);
}

// Ed25519 signs the message itself, so no digest is passed to EVP_DigestSignInit and the one-shot
// EVP_DigestSign is used; 64 signature bytes give 88 Base64 characters.
Result<std::string> SigningKey::sign_base64(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  const bool ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
      EVP_DigestSign(ctx, signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return fail("Ed25519 signing failed");
  return base64(signature.data(), length);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // High nibble first: byte 0x3f becomes "3f"; SHA-256 gives 32 bytes, so the text has 64
  // characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

Manifest make_manifest(std::string app_id, std::string channel, std::string version,
                       std::uint64_t created_unix) {
  Manifest manifest;
  manifest.schema = 1;
  manifest.app_id = std::move(app_id);
  manifest.channel = std::move(channel);
  manifest.version = std::move(version);
  manifest.created_unix = created_unix;
  return manifest;
}

// Identical content under two keys shares one blob file; assigning to files[key] replaces an
// earlier entry with that key.
Result<std::string> add_blob(const fs::path& server_root, Manifest& manifest,
                             const std::string& key, std::string_view content, bool executable) {
  std::string digest = sha256_hex(content);
  if (auto r = write_file(server_root / "blobs" / digest, content); !r) return fail(r.error());
  manifest.files[key] = ManifestFile{content.size(), digest, executable};
  return digest;
}

Result<std::string> add_blob_file(const fs::path& server_root, Manifest& manifest,
                                  const std::string& key, const fs::path& source, bool executable) {
  // Size and digest come from separate reads of source, so the file must not change between them.
  auto digest = sha256_file(source);
  if (!digest) return fail(digest.error());
  std::error_code ec;
  const auto size = fs::file_size(source, ec);
  if (ec) return fail(Error::from_os_error(ec.value()).context("stat " + source.string()));
  const fs::path blob = server_root / "blobs" / *digest;
  fs::create_directories(blob.parent_path(), ec);
  // An existing blob with this digest already has this content and is left alone; otherwise a hard
  // link avoids copying, with a copy as fallback when linking fails, for example across file
  // systems.
  if (!fs::exists(blob, ec)) {
    fs::create_hard_link(source, blob, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(source, blob, ec);
      if (ec) return fail(Error::from_os_error(ec.value()).context("copy " + source.string()));
    }
  }
  manifest.files[key] = ManifestFile{size, *digest, executable};
  return *digest;
}

Result<void> add_tree(const fs::path& server_root, Manifest& manifest, const fs::path& tree) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // generic_string joins with "/", so tree/bin/app gets the key "bin/app" on any platform.
    const std::string key = fs::relative(it->path(), tree, ec).generic_string();
    if (auto r = add_blob_file(server_root, manifest, key, it->path()); !r) return fail(r.error());
  }
  if (ec) return fail(Error::from_os_error(ec.value()).context("walk " + tree.string()));
  return {};
}

// Only the signed path validates the manifest; without a key the body is written as given. The
// signature covers manifest_signing_bytes of the validated manifest, not the pretty-printed text.
Result<std::string> manifest_document(const Manifest& manifest, const SigningKey* key) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, file] : manifest.files) {
    files[name] = {{"size", file.size}, {"sha256", file.sha256}, {"executable", file.executable}};
  }
  nlohmann::json body = {{"schema", manifest.schema},
                         {"app_id", manifest.app_id},
                         {"channel", manifest.channel},
                         {"version", manifest.version},
                         {"created_unix", manifest.created_unix},
                         {"files", files}};
  nlohmann::json envelope = {{"manifest", body}};
  if (key != nullptr) {
    auto valid = ValidManifest::check(manifest);
    if (!valid) return fail(valid.error());
    auto bytes = manifest_signing_bytes(*valid);
    if (!bytes) return fail(bytes.error());
    auto signature = key->sign_base64(*bytes);
    if (!signature) return fail(signature.error());
    envelope["signature"] = {{"algorithm", "ed25519"},
                             {"public_key", key->public_key_base64()},
                             {"signature", *signature}};
  }
  return envelope.dump(2) + "\n";
}

// A channel_file of "stable" becomes channels/stable.json, with channels/ created when missing.
Result<void> write_channel(const fs::path& server_root, const std::string& channel_file,
                           const Manifest& manifest, const SigningKey* key) {
  auto document = manifest_document(manifest, key);
  if (!document) return fail(document.error());
  return write_file(server_root / "channels" / (channel_file + ".json"), *document);
}

}  // namespace vantae::testing
