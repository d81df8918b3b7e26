#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "posix_io.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

vantae::Error last_error() { return vantae::Error::from_os_error(errno); }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileInfo info_of(const struct stat& st) {
  return FileInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::uint64_t>(st.st_nlink)};
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

vantae::Result<void> write_fully(int fd, std::string_view bytes, std::optional<std::uint64_t> at) {
  while (!bytes.empty()) {
    const ssize_t written = at ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*at))
                               : ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      if (at) *at += static_cast<std::uint64_t>(written);
      continue;
    }
    if (written == 0) return vantae::fail("failed to write whole buffer");
    const int code = errno;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      // A non-blocking pipe that is full: wait for the reader, as a blocking one would.
      pollfd waiter{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&waiter, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return vantae::fail(vantae::Error::from_os_error(code));
  }
  return {};
}

vantae::Result<FileInfo> file_info(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return vantae::fail(last_error());
  return info_of(st);
}

vantae::Result<FileInfo> link_info(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return vantae::fail(last_error());
  return info_of(st);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Whether the file `st` describes may be written as this process's own: a regular file with
// this one name. A hard link's other name may lie outside, and a pipe or a device is no file to
// keep.
bool is_own_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Whether `path` names something to remove before writing there: a link, a pipe, a socket or a
// device (a folder or a file of its own kind is left to the open's own error).
bool is_planted(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Opens `path` with `flags` and takes the metadata of what was opened into `st`: -1 with errno
// set when either fails. O_NONBLOCK: opening a FIFO waits for its other end for ever without it;
// only regular files are kept open, and for those the flag changes nothing. O_NOCTTY: a terminal
// planted at the name never becomes this process's.
int open_without_waiting(const fs::path& path, int flags, struct stat& st) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0 || ::fstat(fd, &st) == 0) return fd;
  const int code = errno;
  ::close(fd);
  errno = code;
  return -1;
}

// Refuses anything but a regular file, checked on what was opened, so a name swapped meanwhile
// changes nothing: a folder as opening one for its content must (open(2) accepts one for
// reading), anything else (a pipe, a device) with `kNotARegularFile`.
vantae::Result<void> check_regular_file(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return vantae::fail(vantae::Error::from_os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return vantae::fail(vantae::Error(std::string(kNotARegularFile)));
  return {};
}

}  // namespace

vantae::Result<File> File::open(const fs::path& path, OpenMode mode, FinalLink final_link) {
  int flags = 0;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kTruncate:
      // Emptied once it is known to be our own file: O_TRUNC would empty what a hard link names.
      flags |= O_WRONLY | O_CREAT;
      break;
  }
  const bool replace = mode != OpenMode::kRead && final_link == FinalLink::kReplace;
  if (replace) flags |= O_NOFOLLOW;
  struct stat st {};
  int open_error = 0;
  const auto open_as = [&](int how) {
    const int fd = open_without_waiting(path, how, st);
    open_error = fd < 0 ? errno : 0;
    return fd;
  };
  int fd = open_as(flags);
  if (replace && (fd < 0 ? is_planted(path) : !is_own_file(st))) {
    // Another user of a shared folder can plant a link, a hard link or a FIFO at a name this
    // process is about to write, to have a file of their choosing written with this process's
    // rights or to hold the run for ever. Only the name goes; O_EXCL makes the retry create a
    // file of our own or fail.
    if (fd >= 0) ::close(fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return vantae::fail(last_error());
    fd = open_as(flags | O_EXCL);
  }
  if (fd < 0) return vantae::fail(vantae::Error::from_os_error(open_error));
  File file(fd);
  if (auto regular = check_regular_file(st); !regular) return vantae::fail(regular.error());
  // Blocking again, as a regular file always behaves.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return vantae::fail(last_error());
  }
  if (mode == OpenMode::kTruncate && ::ftruncate(fd, 0) != 0) return vantae::fail(last_error());
  return file;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() { (void)close(); }

vantae::Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return vantae::fail(last_error());
  }
}

vantae::Result<void> File::write(std::string_view bytes) {
  return write_fully(fd_of(handle_), bytes, std::nullopt);
}

vantae::Result<void> File::write_at(std::string_view bytes, std::uint64_t offset) {
  return write_fully(fd_of(handle_), bytes, offset);
}

vantae::Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return vantae::fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

vantae::Result<void> File::sync() {
  if (::fsync(fd_of(handle_)) != 0) return vantae::fail(last_error());
  return {};
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  ::sync_file_range(fd_of(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void File::advise_sequential() { ::posix_fadvise(fd_of(handle_), 0, 0, POSIX_FADV_SEQUENTIAL); }

vantae::Result<void> File::close() {
  if (handle_ == kNoHandle) return {};
  // The descriptor is gone after close(2) whatever it answers, so it is never closed twice.
  const int rc = ::close(fd_of(std::exchange(handle_, kNoHandle)));
  if (rc != 0 && errno != EINTR) return vantae::fail(last_error());
  return {};
}

// flock(2), not fcntl(2) locks: a lock of this kind belongs to the open file, as the Windows
// lock does to its handle, and closing any other descriptor of the same file keeps it.
tl::expected<void, LockError> File::try_lock_exclusive() {
  while (::flock(fd_of(handle_), LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    return tl::unexpected(LockError{code == EWOULDBLOCK, vantae::Error::from_os_error(code)});
  }
  return {};
}

vantae::Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return vantae::fail(last_error());
  return {};
}

vantae::Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return vantae::fail(last_error());
  return {};
}

vantae::Result<void> remove_empty_folder(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return vantae::fail(last_error());
  return {};
}

vantae::Result<void> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return vantae::fail(vantae::Error::from_os_error(ec.value()));
  return {};
}

void sync_folder_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

DIR* dir_of(void* handle) { return static_cast<DIR*>(handle); }

vantae::Result<void*> folder_handle(int fd) {
  if (fd < 0) return vantae::fail(last_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return vantae::fail(vantae::Error::from_os_error(code));
  }
  return dir;
}

}  // namespace

vantae::Result<Folder> Folder::open(const fs::path& path) {
  auto handle = folder_handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) return vantae::fail(std::move(handle.error()));
  return Folder(*handle);
}

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::closedir(dir_of(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != nullptr) ::closedir(dir_of(handle_));
}

vantae::Result<std::optional<FolderEntry>> Folder::next() {
  DIR* dir = dir_of(handle_);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return vantae::fail(last_error());
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = FileKind::kFile;
    switch (entry->d_type) {
      case DT_REG:
        kind = FileKind::kFile;
        break;
      case DT_DIR:
        kind = FileKind::kFolder;
        break;
      case DT_LNK:
        kind = FileKind::kLink;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type out of the listing; ask without following a link.
        struct stat st {};
        kind = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                   ? kind_of(st.st_mode)
                   : FileKind::kFile;
        break;
      }
      default:
        kind = FileKind::kOther;
        break;
    }
    return FolderEntry{fs::path(std::string(name)), kind};
  }
}

vantae::Result<std::optional<Folder>> Folder::open_folder(const fs::path& name) const {
  const int parent = ::dirfd(dir_of(handle_));
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    // Linux answers ENOTDIR for a link with O_DIRECTORY, ELOOP without it: tell a link from a
    // file by looking at the name itself.
    const int code = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return std::nullopt;
    }
    return vantae::fail(vantae::Error::from_os_error(code));
  }
  auto handle = folder_handle(fd);
  if (!handle) return vantae::fail(std::move(handle.error()));
  return Folder(*handle);
}

vantae::Result<void> Folder::remove_file(const fs::path& name) const {
  if (::unlinkat(::dirfd(dir_of(handle_)), name.c_str(), 0) != 0) return vantae::fail(last_error());
  return {};
}

vantae::Result<void> Folder::remove_empty_folder(const fs::path& name) const {
  if (::unlinkat(::dirfd(dir_of(handle_)), name.c_str(), AT_REMOVEDIR) != 0) {
    return vantae::fail(last_error());
  }
  return {};
}

vantae::Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return vantae::fail(vantae::Error::from_os_error(ec.value()));
  return exe;
}

std::string_view executable_suffix() { return {}; }

vantae::Result<fs::path> working_folder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  if (ec) return vantae::fail(vantae::Error::from_os_error(ec.value()));
  return folder;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

vantae::Result<void> set_environment_variable(const std::string& name,
                                              const std::optional<std::string>& value) {
  const int result = value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  if (result != 0) return vantae::fail(last_error());
  return {};
}

vantae::Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  const int fd = open_without_waiting(path, O_RDONLY, st);
  if (fd < 0) return vantae::fail(last_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (auto regular = check_regular_file(st); !regular) return vantae::fail(regular.error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return vantae::fail(vantae::Error::from_os_error(EFBIG));
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return vantae::fail(last_error());
    }
    if (n == 0) return content;
    // The file may have grown since its size was taken.
    const auto got = static_cast<std::size_t>(n);
    if (got > max_bytes - content.size()) return vantae::fail(vantae::Error::from_os_error(EFBIG));
    content.append(buffer, got);
  }
}

}  // namespace platform
