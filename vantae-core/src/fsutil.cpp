#include "vantae/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

namespace vantae {
namespace {

namespace fs = std::filesystem;

Error system_error(int code, std::string message) {
  return Error::from_errno(code).context(std::move(message));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Flushes the folder entry of `file` (the working folder for a bare name), best effort.
void sync_folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::string display_path(const fs::path& path) { return to_lossy_utf8(path.native()); }

fs::path atomic_temp_path(const fs::path& target) {
  const std::string name = target.filename().native();
  const std::size_t dot = name.rfind('.');
  std::string temp_name;
  if (dot == std::string::npos || dot == 0) {
    temp_name = name + ".write.tmp";
  } else if (is_valid_utf8(std::string_view(name).substr(dot + 1))) {
    temp_name = name + ".tmp";
  } else {
    temp_name = name.substr(0, dot) + ".write.tmp";
  }
  return target.parent_path() / temp_name;
}

Result<std::string> sha256_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error(errno, "open " + display_path(path)));
  // open(2) accepts a folder for reading; refuse it here, as opening one for its content must.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(system_error(errno, "open " + display_path(path)));
  if (S_ISDIR(st.st_mode)) return fail(system_error(EISDIR, "open " + display_path(path)));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferSize);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), kHashBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno, "read " + display_path(path)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &digest_len);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(std::size_t{digest_len} * 2, '\0');
  for (unsigned int i = 0; i < digest_len; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

Result<void> create_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(system_error(ec.value(), "create " + display_path(parent)));
  return {};
}

Result<void> write_atomic(fs::path target, std::string_view bytes) {
  if (auto created = create_parent_dir(target); !created) return created;
  const fs::path temp = atomic_temp_path(target);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(system_error(errno, "create " + display_path(temp)));
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_error(errno, "write " + display_path(temp)));
      }
      if (n == 0) {
        return fail(Error("failed to write whole buffer").context("write " + display_path(temp)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(system_error(errno, "sync " + display_path(temp)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(system_error(errno, "replace " + display_path(target)));
  }
  // The rename is only durable once the folder's entry is on disk; a crash before that could
  // bring back the old file. The new content is already in place, so a failure here is not
  // reported (some file systems cannot sync a folder).
  sync_folder_of(target);
  return {};
}

}  // namespace vantae
