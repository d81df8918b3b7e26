#include "vantae/fsutil.h"

#include <memory>
#include <string>
#include <utility>

#include <openssl/evp.h>

#include "platform/files.h"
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
  std::string text(std::size_t{digest_len} * 2, '\0');
  for (unsigned int i = 0; i < digest_len; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

std::string display_path(const fs::path& path) {
  // Shown as the system writes it: with the preferred separator (a no-op on POSIX).
  fs::path shown = path;
  shown.make_preferred();
  return to_lossy_utf8(path_to_utf8(shown));
}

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

Result<void> Sha256::update_from_file(const fs::path& path, std::span<char> buffer) {
  auto file = platform::File::open(path, platform::OpenMode::kRead);
  if (!file) return fail(std::move(file.error()).context("open " + display_path(path)));
  file->advise_sequential();
  for (;;) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return fail(std::move(n.error()).context("read " + display_path(path)));
    if (*n == 0) return {};
    update(std::string_view(buffer.data(), *n));
  }
}

Result<std::string> sha256_file(const fs::path& path) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
  return sha256_file(path, std::span<char>(buffer.get(), kHashBufferSize));
}

Result<std::string> sha256_file(const fs::path& path, std::span<char> buffer) {
  auto hash = Sha256::start();
  if (!hash) return fail(std::move(hash.error()));
  if (auto read = hash->update_from_file(path, buffer); !read) return fail(std::move(read.error()));
  return hash->finish();
}

Result<void> create_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (auto created = platform::create_folders(parent); !created) {
    return fail(std::move(created.error()).context("create " + display_path(parent)));
  }
  return {};
}

Result<void> write_atomic(fs::path target, std::string_view bytes) {
  if (auto created = create_parent_dir(target); !created) return created;
  const fs::path temp = atomic_temp_path(target);
  {
    auto file = platform::File::open(temp, platform::OpenMode::kTruncate);
    if (!file) return fail(std::move(file.error()).context("create " + display_path(temp)));
    if (auto written = file->write(bytes); !written) {
      return fail(std::move(written.error()).context("write " + display_path(temp)));
    }
    if (auto synced = file->sync(); !synced) {
      return fail(std::move(synced.error()).context("sync " + display_path(temp)));
    }
  }
  if (auto replaced = platform::replace_file(temp, target); !replaced) {
    return fail(std::move(replaced.error()).context("replace " + display_path(target)));
  }
  // The rename is only durable once the folder's entry is on disk; a crash before that could
  // bring back the old file. The new content is already in place, so a failure here is not
  // reported (some file systems cannot sync a folder).
  platform::sync_folder_of(target);
  return {};
}

}  // namespace vantae
