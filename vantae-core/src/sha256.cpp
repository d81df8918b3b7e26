/*
 * Computes SHA-256 as lowercase hex through an OpenSSL digest context owned by a move-only Sha256:
 * start creates and initializes it, update takes bytes in any number of pieces, and finish writes
 * the digest. update_from_file streams a file through the caller's buffer, and sha256_file
 * supplies one of kHashBufferSize bytes.
 */
#include "vantae/sha256.h"

#include <memory>
#include <string>
#include <utility>

#include <openssl/evp.h>

#include "platform/files.h"
#include "vantae/display_path.h"

namespace vantae {

namespace fs = std::filesystem;

// Sole owner of the context; copying is deleted so it is freed once, and a null left by a failed
// start is fine to pass to EVP_MD_CTX_free.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::start() {
  auto state = std::make_unique<State>();
  state->context = EVP_MD_CTX_new();
  if (state->context == nullptr || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  return Sha256(std::move(state));
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(state_->context, digest, &digest_len);

  static constexpr char kHex[] = "0123456789abcdef";
  // Two hex characters per digest byte, high nibble first, so 0xa5 becomes "a5" and the 32-byte
  // SHA-256 digest gives 64 characters.
  std::string text(std::size_t{digest_len} * 2, '\0');
  for (unsigned int i = 0; i < digest_len; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

Result<void> Sha256::update_from_file(const fs::path& path, std::span<char> buffer) {
  auto file = platform::File::open(path, platform::OpenMode::kRead);
  if (!file) return fail(path_error(std::move(file.error()), "open", path));
  file->advise_sequential();
  for (;;) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return fail(path_error(std::move(n.error()), "read", path));
    // A read of zero bytes marks the end of the file; any other read is hashed before the next
    // read reuses the buffer.
    if (*n == 0) return {};
    update(std::string_view(buffer.data(), *n));
  }
}

Result<std::string> sha256_file(const fs::path& path) {
  // Left uninitialized because each read overwrites the bytes it returns and only those bytes are
  // hashed.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
  return sha256_file(path, std::span<char>(buffer.get(), kHashBufferSize));
}

Result<std::string> sha256_file(const fs::path& path, std::span<char> buffer) {
  auto hash = Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  if (auto read = hash->update_from_file(path, buffer); !read) return fail(std::move(read.error()));
  return hash->finish();
}

}  // namespace vantae
