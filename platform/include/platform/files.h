#pragma once

// Files and folders: one owner of an open file, atomic replacement, removal, folder creation,
// metadata queries, an open folder whose entries are listed and removed without following links,
// and the program's own location.
//
// Paths cross this layer as std::filesystem::path. Every failure but `kNotARegularFile` is the
// system's own error (`vantae::Error::from_os_error` on POSIX: its text ends in " (os error N)"),
// without context; callers wrap it with what they were doing ("open {}", "write {}", ...).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "vantae/error.h"

namespace platform {

/// What a path names.
enum class FileKind {
  kFile,    ///< a regular file
  kFolder,  ///< a folder
  kLink,    ///< a symbolic link (only reported where links are not followed)
  kOther,   ///< anything else: a device, a pipe, a socket
};

/// A path's kind and, for a file, its length in bytes and how many names (hard links) it has.
struct FileInfo {
  FileKind kind = FileKind::kFile;
  std::uint64_t size = 0;
  std::uint64_t links = 1;
};

/// The metadata of what `path` names, following links.
vantae::Result<FileInfo> file_info(const std::filesystem::path& path);

/// The metadata of `path` itself: a link is reported as `FileKind::kLink`, not followed.
vantae::Result<FileInfo> link_info(const std::filesystem::path& path);

/// Whether `path` names something that exists, following links (a dangling link does not).
bool path_exists(const std::filesystem::path& path);

/// How a file is opened.
enum class OpenMode {
  kRead,      ///< reading only; a folder is refused as the system refuses writing one
  kAppend,    ///< writing at the end; created when missing
  kTruncate,  ///< writing from an emptied file; created when missing
};

/// What opening a file for writing does with a link at the path's final name.
enum class FinalLink {
  /// The link is removed, never written through, and a new file is created in its place (one
  /// retry; a link planted again meanwhile fails the open). The same for a hard link (a file
  /// with more than one name: its content is left alone), a pipe or a device. For folders other
  /// users can write.
  kReplace,
  /// The file the link names is written, created when missing. Only for a user's own files.
  kFollow,
};

/// The message of the failure to open something other than a regular file (a pipe, a device) as
/// a file: the one failure of `File::open` that is not the system's own error.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

/// A lock that `File::try_lock_exclusive` did not take.
struct LockError {
  /// True when another open file holds the lock; false when the system could not lock at all.
  bool held_elsewhere = false;
  /// The system's error.
  vantae::Error error;
};

/// An open file, closed when dropped. Every write writes the whole text or fails.
class File {
 public:
  /// Opens `path`. A created file gets the system's default permissions (0666 less the umask).
  /// Only a regular file is opened: a folder fails as the system refuses it, anything else (a
  /// pipe, a device) with `kNotARegularFile`, and the open never waits for a pipe's other end.
  /// Reading follows links; writing treats a link at the final name as `final_link` says, and
  /// with `FinalLink::kReplace` also a pipe, a device or a file with more than one name there.
  static vantae::Result<File> open(const std::filesystem::path& path, OpenMode mode,
                                   FinalLink final_link = FinalLink::kReplace);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] bool is_open() const { return handle_ != kNoHandle; }

  /// Reads up to `size` bytes at the current position; 0 at the end of the file.
  vantae::Result<std::size_t> read(char* buffer, std::size_t size);
  /// Writes all of `bytes` at the current position (at the end in `kAppend` mode).
  vantae::Result<void> write(std::string_view bytes);
  /// Writes all of `bytes` at `offset`, leaving the current position alone.
  vantae::Result<void> write_at(std::string_view bytes, std::uint64_t offset);
  /// The file's current length.
  vantae::Result<std::uint64_t> size() const;
  /// Waits until the file's content and length are on storage.
  vantae::Result<void> sync();
  /// Starts handing `length` bytes from `offset` to storage without waiting, so that a later
  /// `sync` has little left to do. Best effort: does nothing where the system has no such call.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  /// Tells the system the file will be read once from start to end. Best effort.
  void advise_sequential();
  /// Closes the file now, reporting a failure that dropping it would hide.
  vantae::Result<void> close();
  /// Takes an exclusive lock on the whole file without waiting. It is held until this file is
  /// closed, and the system drops it when the process ends in any way, so no stale lock stays
  /// behind. Another open of the same file, in this process or another, opens as usual and is
  /// refused here with `held_elsewhere` while this one holds the lock.
  tl::expected<void, LockError> try_lock_exclusive();

 private:
  // A POSIX descriptor or a Windows HANDLE; both systems use -1 for "none".
  static constexpr std::intptr_t kNoHandle = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
  // Whether this file holds its lock: Windows refuses a second lock of a range even through the
  // handle that holds it, so the back end answers that case itself. Unused on POSIX.
  [[maybe_unused]] bool locked_ = false;
};

/// Puts the file `from` in the place of `to` in one step: a reader sees the old `to` or the
/// new one, never neither (both must be on the same volume).
vantae::Result<void> replace_file(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

/// Removes the file (or link) `path`.
vantae::Result<void> remove_file(const std::filesystem::path& path);

/// Removes the folder `path`, which must be empty.
vantae::Result<void> remove_empty_folder(const std::filesystem::path& path);

/// Creates the folder `path` and every missing folder above it; an existing folder is fine.
vantae::Result<void> create_folders(const std::filesystem::path& path);

/// Makes the entries of the folder that holds `file` durable (the working folder for a bare
/// name), so that a rename into it survives a crash. Best effort: some systems cannot do this.
void sync_folder_of(const std::filesystem::path& file);

/// Raises the number of files this process may hold open to the most the system allows it (the
/// soft limit to the hard one), so that a walk that holds one folder open per level goes as deep
/// as the system lets it. Best effort: does nothing where there is no such limit.
void raise_open_file_limit();

/// One entry of a folder listing.
struct FolderEntry {
  /// The entry's name in the system's own form.
  std::filesystem::path name;
  /// Its kind; a link is `FileKind::kLink`, never what it points to.
  FileKind kind = FileKind::kFile;
};

/// An open folder, closed when dropped: its entries are listed, opened and removed by name
/// relative to it, so a walk that holds it acts inside this very folder even when its path is
/// renamed or swapped for a link meanwhile. A link is never followed below it (on Windows: a
/// name-surrogate reparse point).
class Folder {
 public:
  /// Opens the folder `path` (links on the way to it, its own name included, are followed).
  static vantae::Result<Folder> open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  /// The next entry of the listing, without "." and "..", or nullopt after the last.
  vantae::Result<std::optional<FolderEntry>> next();
  /// Opens the child folder `name` without following a link: nullopt when `name` is a link.
  vantae::Result<std::optional<Folder>> open_folder(const std::filesystem::path& name) const;
  /// Removes the file or link `name` (a link itself, never what it names).
  vantae::Result<void> remove_file(const std::filesystem::path& name) const;
  /// Removes the child folder `name`, which must be empty; a link there is refused.
  vantae::Result<void> remove_empty_folder(const std::filesystem::path& name) const;

 private:
  explicit Folder(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;  // DIR* on POSIX
};

/// The full path of the running program.
vantae::Result<std::filesystem::path> executable_path();

/// What the system adds to a program's name to make its file name: ".exe" on Windows, nothing
/// on POSIX.
std::string_view executable_suffix();

/// The process's working folder.
vantae::Result<std::filesystem::path> working_folder();

/// The value of the environment variable `name` as text, or nullopt when it is not set (a
/// variable set to the empty text is set).
std::optional<std::string> environment_variable(const std::string& name);

/// Sets the environment variable `name` of this process to `value` (the empty text included), or
/// removes it for nullopt (a variable that is not set stays so). It is what `environment_variable`
/// answers from then on and what programs started afterwards inherit.
vantae::Result<void> set_environment_variable(const std::string& name,
                                              const std::optional<std::string>& value);

/// The whole content of the regular file at `path` (links followed), at most `max_bytes` of it.
/// The open never waits: a pipe or a device at the path opens at once and is then refused by its
/// kind (`kNotARegularFile`; a folder as `File::open` refuses it); a file longer than
/// `max_bytes` is refused with the system's "file too large" error, without ever holding more
/// than `max_bytes`.
/// For a program's own files, where a planted pipe must not hang the reader and a planted link
/// to a device must not fill its memory.
vantae::Result<std::string> read_regular_file(const std::filesystem::path& path,
                                              std::uint64_t max_bytes);

}  // namespace platform
