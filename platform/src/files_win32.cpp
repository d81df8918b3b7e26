#include "windows_api.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "win32_path.h"
#include "win32_text.h"

// Folders on Windows: an open Folder holds a handle to its folder that does not share delete
// access, and the system refuses to rename or remove a folder that is open that way, or any
// folder above it. So the folder's path, taken from that handle with every link on the way
// resolved, names this very folder for as long as it is open, and its entries are listed,
// opened and removed through that path. What this cannot promise is what the POSIX side gets
// from descriptor-relative calls in a folder that another process may rename: here such a
// rename fails instead.

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxChunk = 1u << 30;

vantae::Error last_error() {
  return vantae::Error::from_os_error(static_cast<int>(::GetLastError()));
}

vantae::Error os_error(DWORD code) { return vantae::Error::from_os_error(static_cast<int>(code)); }

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// A name surrogate (a symbolic link, a junction) stands for another name; other reparse points
// (deduplicated or cloud files) are the files they seem to be. Tag 0 is reserved and no file
// system gives it to a file of its own; Wine shows a POSIX link to a folder that way, so it
// counts as a link too, never walked into.
bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || (tag & 0x20000000u) != 0);
}

FileKind kind_of(DWORD attributes, DWORD tag) {
  if (is_link(attributes, tag)) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kFile;
}

struct HandleInfo {
  DWORD attributes = 0;
  DWORD tag = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 1;
};

vantae::Result<HandleInfo> handle_info(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return vantae::fail(last_error());
  HandleInfo out;
  out.attributes = info.dwFileAttributes;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.links = info.nNumberOfLinks;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
      out.tag = tag.ReparseTag;
    }
  }
  return out;
}

vantae::Result<FileInfo> info_at(const fs::path& path, bool follow) {
  const std::wstring name = system_path(path);
  ScopedHandle handle(::CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!handle.valid()) return vantae::fail(last_error());
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return FileInfo{FileKind::kOther, 0};
  auto info = handle_info(handle.get());
  if (!info) return vantae::fail(std::move(info.error()));
  const FileKind kind = kind_of(info->attributes, info->tag);
  return FileInfo{kind, kind == FileKind::kFile ? info->size : 0, info->links};
}

// Opens `name` for `access` with the sharing every open here allows. Without
// FILE_FLAG_BACKUP_SEMANTICS a folder does not open, and opening a pipe or a device never waits.
HANDLE open_file_handle(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags) {
  return ::CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Refuses a handle to anything but a file on disk: a device or a pipe reached through a name is
// no file to read or keep. Checked on the handle itself, so a name swapped meanwhile changes
// nothing.
vantae::Result<void> check_disk_file(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return vantae::fail(vantae::Error(std::string(kNotARegularFile)));
  }
  return {};
}

enum class Removing { kFile, kFolder };

// Removes what `path` names itself, never what a link there names: the object is opened without
// following a link, checked, and marked for deletion through that same handle.
vantae::Result<void> remove_entry(const fs::path& path, Removing what) {
  const std::wstring name = system_path(path);
  ScopedHandle handle(
      ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return vantae::fail(last_error());
  auto info = handle_info(handle.get());
  if (!info) return vantae::fail(std::move(info.error()));
  const bool link = is_link(info->attributes, info->tag);
  const bool folder = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (what == Removing::kFolder && (link || !folder))
    return vantae::fail(os_error(ERROR_DIRECTORY));
  // What DeleteFileW answers for a folder.
  if (what == Removing::kFile && folder && !link)
    return vantae::fail(os_error(ERROR_ACCESS_DENIED));
  if (!folder && !link && (info->attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only file refuses deletion; the caller asked for it to go all the same.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (info->attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    ScopedHandle writable(::CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (writable.valid()) {
      ::SetFileInformationByHandle(writable.get(), FileBasicInfo, &basic, sizeof basic);
    }
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    return vantae::fail(last_error());
  }
  return {};
}

vantae::Result<void> write_all(HANDLE handle, std::string_view bytes,
                               std::optional<std::uint64_t> at) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    OVERLAPPED position{};
    if (at) {
      position.Offset = static_cast<DWORD>(*at);
      position.OffsetHigh = static_cast<DWORD>(*at >> 32);
    }
    if (!::WriteFile(handle, bytes.data(), chunk, &written, at ? &position : nullptr)) {
      return vantae::fail(last_error());
    }
    if (written == 0) return vantae::fail("failed to write whole buffer");
    bytes.remove_prefix(written);
    if (at) *at += written;
  }
  return {};
}

// One name inside a folder: a separator or "." / ".." would reach past the folder.
vantae::Result<fs::path> child_path(const fs::path& folder, const fs::path& name) {
  const std::wstring& text = name.native();
  if (text.empty() || text == L"." || text == L".." ||
      text.find_first_of(L"\\/:") != std::wstring::npos) {
    return vantae::fail(os_error(ERROR_INVALID_NAME));
  }
  return folder / name;
}

}  // namespace

std::wstring system_path(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < kShortPathLimit) return text;
  const std::u16string wide(text.begin(), text.end());
  auto extended = extended_length_path(wide);
  if (!extended) {
    // Relative or rooted without a drive: the system makes it absolute (it takes long paths).
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) return text;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return text;
    full.resize(length);
    extended = extended_length_path(std::u16string(full.begin(), full.end()));
    if (!extended) return text;
  }
  return {extended->begin(), extended->end()};
}

vantae::Result<FileInfo> file_info(const fs::path& path) { return info_at(path, true); }

vantae::Result<FileInfo> link_info(const fs::path& path) { return info_at(path, false); }

bool path_exists(const fs::path& path) { return info_at(path, true).has_value(); }

vantae::Result<File> File::open(const fs::path& path, OpenMode mode, FinalLink final_link) {
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::kRead:
      access = GENERIC_READ;
      break;
    case OpenMode::kAppend:
      // Without FILE_WRITE_DATA every write lands at the end, as O_APPEND does; reading data is
      // there for the lock, which wants read or write access.
      access = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::kTruncate:
      // Emptied once open, so that a link at the name is seen before anything changes.
      access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
      disposition = OPEN_ALWAYS;
      break;
  }
  const std::wstring name = system_path(path);
  const bool replace_link = mode != OpenMode::kRead && final_link == FinalLink::kReplace;
  const auto open_with = [&](DWORD how, DWORD flags) {
    return open_file_handle(name, access, how, flags);
  };
  HANDLE opened = open_with(disposition, replace_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  if (replace_link) {
    // Another user of a shared folder can plant a link or a hard link at a name this process is
    // about to write, to have a file of their choosing written with this process's rights. The
    // name is opened without following a link; a link, a hard link (a file with a second name)
    // or anything but a file on disk found there goes, and the one retry creates a file of our
    // own or fails. A link to a folder does not open as a file at all.
    bool planted = false;
    if (opened != INVALID_HANDLE_VALUE) {
      auto info = handle_info(opened);
      if (info && (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        planted = is_link(info->attributes, info->tag);
        ::CloseHandle(opened);
        // Any other reparse point is a file that its file system driver must serve.
        opened = planted ? INVALID_HANDLE_VALUE : open_with(disposition, 0);
        if (opened != INVALID_HANDLE_VALUE) info = handle_info(opened);
      }
      if (opened != INVALID_HANDLE_VALUE &&
          (::GetFileType(opened) != FILE_TYPE_DISK || (info && info->links > 1))) {
        planted = true;
        ::CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
      }
    } else if (::GetLastError() == ERROR_ACCESS_DENIED) {
      auto info = info_at(path, false);
      planted = info && info->kind == FileKind::kLink;
      ::SetLastError(ERROR_ACCESS_DENIED);
    }
    if (planted) {
      if (auto removed = remove_entry(path, Removing::kFile);
          !removed && removed.error().os_error() != ERROR_FILE_NOT_FOUND) {
        return vantae::fail(std::move(removed.error()));
      }
      opened = open_with(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    }
  }
  if (opened == INVALID_HANDLE_VALUE) return vantae::fail(last_error());
  File file(reinterpret_cast<std::intptr_t>(opened));
  if (auto disk = check_disk_file(opened); !disk) return vantae::fail(disk.error());
  if (mode == OpenMode::kTruncate && !::SetEndOfFile(opened)) return vantae::fail(last_error());
  return file;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      locked_(std::exchange(other.locked_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

File::~File() { (void)close(); }

vantae::Result<std::size_t> File::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kMaxChunk));
  if (!::ReadFile(handle_of(handle_), buffer, chunk, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return vantae::fail(os_error(code));
  }
  return static_cast<std::size_t>(got);
}

vantae::Result<void> File::write(std::string_view bytes) {
  return write_all(handle_of(handle_), bytes, std::nullopt);
}

vantae::Result<void> File::write_at(std::string_view bytes, std::uint64_t offset) {
  // A positioned write on a handle opened for synchronous use moves the file pointer past what
  // it wrote; put it back where it was.
  const HANDLE handle = handle_of(handle_);
  LARGE_INTEGER here{};
  const bool saved = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT) != 0;
  auto written = write_all(handle, bytes, offset);
  if (saved) ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  return written;
}

vantae::Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return vantae::fail(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

vantae::Result<void> File::sync() {
  if (!::FlushFileBuffers(handle_of(handle_))) return vantae::fail(last_error());
  return {};
}

// The system writes back on its own and has no call to start it early.
void File::start_writeback(std::uint64_t, std::uint64_t) {}

// Sequential reading is a flag of CreateFileW, which the open has passed; the cache manager
// notices a sequential reader by itself.
void File::advise_sequential() {}

vantae::Result<void> File::close() {
  if (handle_ == kNoHandle) return {};
  locked_ = false;
  if (!::CloseHandle(handle_of(std::exchange(handle_, kNoHandle))))
    return vantae::fail(last_error());
  return {};
}

tl::expected<void, LockError> File::try_lock_exclusive() {
  // The system refuses a second lock of a locked range even through the handle that holds it.
  if (locked_) return {};
  OVERLAPPED whole{};
  if (!::LockFileEx(handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = ::GetLastError();
    return tl::unexpected(LockError{code == ERROR_LOCK_VIOLATION, os_error(code)});
  }
  locked_ = true;
  return {};
}

vantae::Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return vantae::fail(last_error());
  }
  return {};
}

vantae::Result<void> remove_file(const fs::path& path) {
  return remove_entry(path, Removing::kFile);
}

vantae::Result<void> remove_empty_folder(const fs::path& path) {
  return remove_entry(path, Removing::kFolder);
}

vantae::Result<void> create_folders(const fs::path& path) {
  if (::CreateDirectoryW(system_path(path).c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    const fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return vantae::fail(os_error(code));
    if (auto made = create_folders(parent); !made) {
      // A file on the way: the folder's path does not exist, as the system says.
      if (made.error().os_error() == ERROR_ALREADY_EXISTS) return vantae::fail(os_error(code));
      return made;
    }
    if (::CreateDirectoryW(system_path(path).c_str(), nullptr)) return {};
    code = ::GetLastError();
  }
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
    // A drive's root answers "access denied"; what matters is whether a folder is there.
    auto info = file_info(path);
    if (info && info->kind == FileKind::kFolder) return {};
  }
  return vantae::fail(os_error(code));
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on storage, and the system
// has no call that flushes a folder's entries for a program without administrator rights.
void sync_folder_of(const fs::path&) {}

// Windows counts handles, not descriptors, and has no such limit to raise.
void raise_open_file_limit() {}

namespace {

struct FolderState {
  fs::path path;  // the folder itself: links on the way to it resolved
  HANDLE pin = INVALID_HANDLE_VALUE;
  HANDLE find = INVALID_HANDLE_VALUE;
  bool listed = false;  // the listing reached its end

  FolderState(const FolderState&) = delete;
  FolderState& operator=(const FolderState&) = delete;
  FolderState(fs::path folder, HANDLE handle) : path(std::move(folder)), pin(handle) {}
  ~FolderState() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
    if (pin != INVALID_HANDLE_VALUE) ::CloseHandle(pin);
  }
};

FolderState* state_of(void* handle) { return static_cast<FolderState*>(handle); }

// Opens the folder `path` without sharing delete access, which keeps it where it is; `follow`
// says whether a link at `path` itself is followed. nullopt for a link that is not.
vantae::Result<std::optional<HANDLE>> open_folder_handle(const fs::path& path, bool follow) {
  const std::wstring name = system_path(path);
  ScopedHandle handle(::CreateFileW(
      name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!handle.valid()) return vantae::fail(last_error());
  auto info = handle_info(handle.get());
  if (!info) return vantae::fail(std::move(info.error()));
  if (!follow && is_link(info->attributes, info->tag)) return std::nullopt;
  if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return vantae::fail(os_error(ERROR_DIRECTORY));
  }
  return handle.release();
}

}  // namespace

vantae::Result<Folder> Folder::open(const fs::path& path) {
  auto opened = open_folder_handle(path, true);
  if (!opened) return vantae::fail(std::move(opened.error()));
  ScopedHandle handle(**opened);
  // The folder's own path, links resolved, so that later names do not pass a link again.
  // It comes in the extended-length form, which std::filesystem does not count as absolute.
  std::optional<fs::path> folder;
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                     static_cast<DWORD>(final_path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < final_path.size()) {
      final_path.resize(length);
      folder = final_path;
      break;
    }
    final_path.resize(length);
  }
  if (!folder) {
    std::error_code ec;
    folder = fs::absolute(path, ec);
    if (ec) folder = path;
  }
  return Folder(new FolderState(std::move(*folder), handle.release()));
}

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    delete state_of(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Folder::~Folder() { delete state_of(handle_); }

vantae::Result<std::optional<FolderEntry>> Folder::next() {
  FolderState& state = *state_of(handle_);
  WIN32_FIND_DATAW data{};
  for (;;) {
    if (state.listed) return std::nullopt;
    if (state.find == INVALID_HANDLE_VALUE) {
      const std::wstring pattern = system_path(state.path / L"*");
      state.find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, 0);
      if (state.find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return vantae::fail(os_error(code));
        state.listed = true;
        return std::nullopt;
      }
    } else if (!::FindNextFileW(state.find, &data)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_NO_MORE_FILES) return vantae::fail(os_error(code));
      state.listed = true;
      return std::nullopt;
    }
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // For a reparse point the listing carries its tag in dwReserved0.
    return FolderEntry{fs::path(std::wstring(name)),
                       kind_of(data.dwFileAttributes, data.dwReserved0)};
  }
}

vantae::Result<std::optional<Folder>> Folder::open_folder(const fs::path& name) const {
  auto path = child_path(state_of(handle_)->path, name);
  if (!path) return vantae::fail(std::move(path.error()));
  auto opened = open_folder_handle(*path, false);
  if (!opened) return vantae::fail(std::move(opened.error()));
  if (!*opened) return std::nullopt;
  return Folder(new FolderState(std::move(*path), **opened));
}

vantae::Result<void> Folder::remove_file(const fs::path& name) const {
  auto path = child_path(state_of(handle_)->path, name);
  if (!path) return vantae::fail(std::move(path.error()));
  return remove_entry(*path, Removing::kFile);
}

vantae::Result<void> Folder::remove_empty_folder(const fs::path& name) const {
  auto path = child_path(state_of(handle_)->path, name);
  if (!path) return vantae::fail(std::move(path.error()));
  return remove_entry(*path, Removing::kFolder);
}

vantae::Result<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return vantae::fail(last_error());
    // A name that fills the buffer may have been cut.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return vantae::fail(os_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

std::string_view executable_suffix() { return ".exe"; }

vantae::Result<fs::path> working_folder() {
  std::wstring buffer;
  for (;;) {
    const DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (size == 0) return vantae::fail(last_error());
    if (size < buffer.size()) {
      buffer.resize(size);
      return fs::path(buffer);
    }
    buffer.resize(size);  // the size asked for counts the terminating null
  }
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // A variable set to the empty text answers 0 as a missing one does, with another error.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (size < value.size()) {
      value.resize(size);
      return from_wide(value);
    }
    value.resize(size);  // the size asked for counts the terminating null
  }
}

vantae::Result<void> set_environment_variable(const std::string& name,
                                              const std::optional<std::string>& value) {
  // The process environment itself, which the reads here and started programs use; the C
  // runtime's copy (_putenv) is neither.
  const std::wstring wide_value = value ? to_wide(*value) : std::wstring();
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), value ? wide_value.c_str() : nullptr)) {
    if (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
    return vantae::fail(last_error());
  }
  return {};
}

vantae::Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  ScopedHandle handle(open_file_handle(system_path(path), GENERIC_READ, OPEN_EXISTING, 0));
  if (!handle.valid()) return vantae::fail(last_error());
  if (auto disk = check_disk_file(handle.get()); !disk) return vantae::fail(disk.error());
  auto info = handle_info(handle.get());
  if (!info) return vantae::fail(std::move(info.error()));
  if ((info->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return vantae::fail(vantae::Error(std::string(kNotARegularFile)));
  }
  if (info->size > max_bytes) return vantae::fail(os_error(ERROR_FILE_TOO_LARGE));
  std::string content;
  content.reserve(static_cast<std::size_t>(info->size));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) return content;
      return vantae::fail(os_error(code));
    }
    if (got == 0) return content;
    // The file may have grown since its size was taken.
    if (got > max_bytes - content.size()) return vantae::fail(os_error(ERROR_FILE_TOO_LARGE));
    content.append(buffer, got);
  }
}

}  // namespace platform
