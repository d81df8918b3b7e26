#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "vantae/fsutil.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Length of the file at `path`, following links; nullopt when its metadata cannot be read.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

Error os_error(std::string_view verb, const fs::path& path) {
  return Error::from_errno(errno).context(std::string(verb) + " " + display_path(path));
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, resuming short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

enum class WriteMode { kAppend, kTruncate };

// The copy of one answer's body into the part file, driven by the client's callbacks. A failure
// inside a callback is kept here and stops the transfer; the caller reports it.
class BodyCopy {
 public:
  BodyCopy(const ChangedFile& file, const fs::path& part, std::uint64_t offset, RunTotals& totals,
           bool json_progress, std::string url)
      : file_(file),
        part_(part),
        offset_(offset),
        totals_(totals),
        json_progress_(json_progress),
        url_(std::move(url)) {}

  bool on_head(const platform::HttpHead& head) {
    const bool ranged = offset_ > 0;
    WriteMode mode = WriteMode::kTruncate;
    if (ranged && head.status == 206) {
      mode = WriteMode::kAppend;
    } else if (ranged && head.status == 200) {
      if (!keep(
              log_message(json_progress_, "resume   server ignored Range; restarting download"))) {
        return false;
      }
    } else if (head.status != 200 && head.status != 206) {
      failure_ = Error(url_ + " returned HTTP " + std::to_string(head.status));
      return false;
    }

    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::kAppend ? O_APPEND : O_TRUNC);
    part_fd_ = FileDescriptor(::open(part_.c_str(), flags, 0644));
    if (!part_fd_.is_open()) {
      failure_ = os_error("open", part_);
      return false;
    }
    if (mode == WriteMode::kAppend) {
      file_downloaded_ = offset_;
      totals_.total_downloaded += offset_;
      return keep(emit_progress(totals_, json_progress_, file_.path, file_downloaded_, file_.size));
    }
    return true;
  }

  bool on_body(std::string_view chunk) {
    // A body longer than the manifest size can only fail the size check; stop at the size so a
    // server that never ends cannot fill the disk.
    const std::uint64_t room = file_.size - file_downloaded_;
    const bool too_long = chunk.size() > room;
    if (too_long) chunk = chunk.substr(0, static_cast<std::size_t>(room));
    if (!chunk.empty()) {
      if (!write_all(part_fd_.get(), chunk)) {
        failure_ = os_error("write", part_);
        return false;
      }
      this_run_ += chunk.size();
      file_downloaded_ += chunk.size();
      totals_.total_downloaded += chunk.size();
      if (!keep(emit_progress(totals_, json_progress_, file_.path, file_downloaded_, file_.size))) {
        return false;
      }
    }
    if (too_long) {
      failure_ = Error("body is longer than the expected " + std::to_string(file_.size) + " bytes")
                     .context("download " + url_);
      return false;
    }
    return true;
  }

  // After the whole body: flush, report and close.
  Result<void> finish() {
    if (::fsync(part_fd_.get()) != 0) return fail(os_error("sync", part_));
    struct stat info {};
    if (::fstat(part_fd_.get(), &info) != 0) return fail(os_error("stat", part_));
    auto logged =
        log_message(json_progress_, "downloaded " + std::to_string(info.st_size) + " bytes (" +
                                        std::to_string(this_run_) + " this run)");
    if (!logged) return logged;
    part_fd_ = FileDescriptor();
    return {};
  }

  std::optional<Error>& failure() { return failure_; }

 private:
  bool keep(Result<void> result) {
    if (result) return true;
    failure_ = std::move(result.error());
    return false;
  }

  const ChangedFile& file_;
  const fs::path& part_;
  std::uint64_t offset_;
  RunTotals& totals_;
  bool json_progress_;
  std::string url_;
  FileDescriptor part_fd_;
  std::uint64_t file_downloaded_ = 0;
  std::uint64_t this_run_ = 0;
  std::optional<Error> failure_;
};

// Fetches the blob into the part file, appending from `offset` when the server allows it.
Result<void> fetch_into_part(const ChangedFile& file, const fs::path& part, std::string_view base,
                             RunTotals& totals, bool json_progress) {
  const std::uint64_t offset = file_length(part).value_or(0);
  const std::string url = std::string(base) + "/blobs/" + file.sha256;
  platform::HttpRequest request = patcher_request(url);
  if (offset > 0) request.header = {"Range", "bytes=" + std::to_string(offset) + "-"};

  BodyCopy copy(file, part, offset, totals, json_progress, url);
  auto answer = platform::http_get(
      request, [&](const platform::HttpHead& head) { return copy.on_head(head); },
      [&](std::string_view chunk) { return copy.on_body(chunk); });
  if (copy.failure()) return fail(std::move(*copy.failure()));
  if (!answer) return fail(Error(answer.error().message()).context("download " + url));
  return copy.finish();
}

Result<void> verify_part(const ChangedFile& file, const fs::path& part) {
  struct stat info {};
  if (::stat(part.c_str(), &info) != 0) return fail(os_error("stat", part));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length != file.size) {
    return fail("downloaded " + std::to_string(length) + " bytes for " + file.path + ", expected " +
                std::to_string(file.size));
  }
  auto digest = sha256_file(part);
  if (!digest) return fail(std::move(digest.error()));
  if (*digest != file.sha256) {
    ::unlink(part.c_str());
    return fail("downloaded blob " + file.sha256 + " but hash was " + *digest);
  }
  return {};
}

}  // namespace

platform::HttpRequest patcher_request(std::string url) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(30);
  request.max_redirects = 4;
  request.low_speed_limit = kStallLimit;
  return request;
}

Result<fs::path> part_file_path(const ChangedFile& file) {
  const fs::path name = file.target.filename();
  const std::string text = name.string();
  if (name.empty() || utf8_lossy(text) != text) return fail("target path has no utf-8 file name");
  if (file.sha256.size() < 12) return fail("sha256 is unexpectedly short");
  fs::path part = file.target;
  part.replace_filename(text + "." + file.sha256.substr(0, 12) + ".part");
  return part;
}

Result<void> download_blob(const ChangedFile& file, std::string_view server_base, RunTotals& totals,
                           bool json_progress) {
  if (auto r = log_message(json_progress, "download " + file.path); !r) return r;
  if (auto r =
          emit_event(json_progress, to_event(FileStartEvent{file.path, file.sha256, file.size}));
      !r) {
    return r;
  }

  auto part_or = part_file_path(file);
  if (!part_or) return fail(std::move(part_or.error()));
  const fs::path& part = *part_or;
  if (auto r = create_parent_dir(part); !r) return r;

  bool complete = false;
  if (const auto length = file_length(part)) {
    if (*length == file.size) {
      complete = true;
      totals.total_downloaded += file.size;
      if (auto r = log_message(json_progress,
                               "resume   already have " + std::to_string(*length) + " bytes");
          !r) {
        return r;
      }
      if (auto r = emit_progress(totals, json_progress, file.path, *length, file.size); !r)
        return r;
    } else if (*length > file.size) {
      if (::unlink(part.c_str()) != 0) return fail(os_error("remove", part));
    }
  }

  if (!complete) {
    if (auto r = fetch_into_part(file, part, server_base, totals, json_progress); !r) return r;
  }
  if (auto r = verify_part(file, part); !r) return r;
  if (auto r = install_part_file(part, file.target); !r) return r;
  return emit_event(json_progress, to_event(FileDoneEvent{file.path, file.size, totals.total_bytes,
                                                          totals.total_downloaded}));
}

Result<void> install_part_file(const fs::path& part_path, const fs::path& target) {
  if (target.has_parent_path()) {
    if (auto r = create_parent_dir(target); !r) return r;
  }
  if (file_length(target)) {
    if (::unlink(target.c_str()) != 0) return fail(os_error("remove", target));
  }
  if (::rename(part_path.c_str(), target.c_str()) != 0) {
    return fail(Error::from_errno(errno).context("replace " + display_path(target) + " with " +
                                                 display_path(part_path)));
  }
  return {};
}

}  // namespace vantae
