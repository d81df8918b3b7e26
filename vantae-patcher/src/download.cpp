#include "download.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "output.h"
#include "platform/files.h"
#include "vantae/channel.h"
#include "vantae/fsutil.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Length of the part file at `path`; nullopt when its metadata cannot be read. A link there is
// no part file: another user may have planted it, and the open for writing replaces it.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  auto info = platform::link_info(path);
  if (!info || info->kind == platform::FileKind::kLink) return std::nullopt;
  return info->size;
}

Error path_error(Error error, std::string_view verb, const fs::path& path) {
  return std::move(error).context(std::string(verb) + " " + display_path(path));
}

// The "progress" event for `file` with `file_downloaded` of its bytes present.
Result<void> report_progress(const ChangedFile& file, std::uint64_t file_downloaded,
                             const RunTotals& totals, bool json_progress) {
  return emit_progress(json_progress, ProgressEvent{.file_downloaded = file_downloaded,
                                                    .file_size = file.size,
                                                    .path = file.path,
                                                    .total_bytes = totals.total_bytes,
                                                    .total_downloaded = totals.total_downloaded});
}

using Clock = std::chrono::steady_clock;

// Bytes that arrive within this time count as one read even when they fill less than a block, so
// progress keeps moving on a slow link.
constexpr auto kReadWindow = std::chrono::milliseconds(100);
// Finished stretches of this size are handed to storage while the download goes on.
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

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
    platform::OpenMode mode = platform::OpenMode::kTruncate;
    if (ranged && head.status == 206) {
      mode = platform::OpenMode::kAppend;
    } else if (ranged && head.status == 200) {
      if (!keep(
              log_message(json_progress_, "resume   server ignored Range; restarting download"))) {
        return false;
      }
    } else if (head.status != 200 && head.status != 206) {
      failure_ = Error(url_ + " returned HTTP " + std::to_string(head.status));
      return false;
    }

    auto opened = platform::File::open(part_, mode);
    if (!opened) {
      failure_ = path_error(std::move(opened.error()), "open", part_);
      return false;
    }
    part_file_ = std::move(*opened);
    if (mode == platform::OpenMode::kAppend) {
      file_downloaded_ = offset_;
      writeback_from_ = offset_;
      totals_.total_downloaded += offset_;
      return keep(report_progress(file_, file_downloaded_, totals_, json_progress_));
    }
    return true;
  }

  // The client hands the body on in small pieces; they are gathered into the one block buffer,
  // and each filled block (or what arrived within kReadWindow) counts as one read: one write to
  // the part file and one "progress" event.
  bool on_body(std::string_view chunk) {
    // A body longer than the manifest size can only fail the size check; stop at the size so a
    // server that never ends cannot fill the disk.
    const std::uint64_t room = file_.size - file_downloaded_ - block_used_;
    const bool too_long = chunk.size() > room;
    if (too_long) chunk = chunk.substr(0, static_cast<std::size_t>(room));
    while (!chunk.empty()) {
      const std::size_t take = std::min(chunk.size(), block_.size() - block_used_);
      std::copy_n(chunk.data(), take, block_.data() + block_used_);
      block_used_ += take;
      chunk.remove_prefix(take);
      if (block_used_ == block_.size() && !write_block()) return false;
    }
    if (block_used_ > 0 && Clock::now() - last_write_ >= kReadWindow && !write_block()) {
      return false;
    }
    if (too_long) {
      if (!write_block()) return false;
      failure_ = Error("body is longer than the expected " + std::to_string(file_.size) + " bytes")
                     .context("download " + url_);
      return false;
    }
    return true;
  }

  // After the whole body: write the last block, flush, report and close.
  Result<void> finish() {
    if (!write_block()) return fail(std::move(*failure_));
    if (auto synced = part_file_.sync(); !synced) {
      return fail(path_error(std::move(synced.error()), "sync", part_));
    }
    auto length = part_file_.size();
    if (!length) return fail(path_error(std::move(length.error()), "stat", part_));
    auto logged = log_message(json_progress_, "downloaded " + std::to_string(*length) + " bytes (" +
                                                  std::to_string(this_run_) + " this run)");
    if (!logged) return logged;
    // Its content is on storage already; a failing close loses nothing.
    (void)part_file_.close();
    return {};
  }

  // When the transfer broke off, the bytes that did arrive still go to the part file, so the next
  // run resumes after them. The transfer's own error is the one reported.
  void keep_received() {
    if (part_file_.is_open() && block_used_ > 0 && part_file_.write(block())) block_used_ = 0;
  }

  std::optional<Error>& failure() { return failure_; }

 private:
  bool keep(Result<void> result) {
    if (result) return true;
    failure_ = std::move(result.error());
    return false;
  }

  [[nodiscard]] std::string_view block() const { return {block_.data(), block_used_}; }

  // One read: the gathered bytes go to the part file, then one "progress" event.
  bool write_block() {
    last_write_ = Clock::now();
    if (block_used_ == 0) return true;
    if (auto written = part_file_.write(block()); !written) {
      failure_ = path_error(std::move(written.error()), "write", part_);
      return false;
    }
    this_run_ += block_used_;
    file_downloaded_ += block_used_;
    totals_.total_downloaded += block_used_;
    block_used_ = 0;
    start_writeback();
    return keep(report_progress(file_, file_downloaded_, totals_, json_progress_));
  }

  // Starts writing finished stretches of the part file to storage while the body still arrives,
  // so the flush at its end waits for little more than the last stretch.
  void start_writeback() {
    if (file_downloaded_ - writeback_from_ >= kWritebackBytes) {
      part_file_.start_writeback(writeback_from_, file_downloaded_ - writeback_from_);
      writeback_from_ = file_downloaded_;
    }
  }

  const ChangedFile& file_;
  const fs::path& part_;
  std::uint64_t offset_;
  RunTotals& totals_;
  bool json_progress_;
  std::string url_;
  platform::File part_file_;
  std::uint64_t file_downloaded_ = 0;
  std::uint64_t this_run_ = 0;
  std::optional<Error> failure_;
  std::vector<char> block_ = std::vector<char>(kDownloadChunkBytes);
  std::size_t block_used_ = 0;
  Clock::time_point last_write_ = Clock::now();
  std::uint64_t writeback_from_ = 0;
};

// Fetches the blob into the part file, appending from `offset` when the server allows it.
Result<void> fetch_into_part(const ChangedFile& file, const fs::path& part, std::string_view server,
                             RunTotals& totals, bool json_progress) {
  const std::uint64_t offset = file_length(part).value_or(0);
  const std::string url = blob_url(server, file.sha256);
  platform::HttpRequest request = patcher_request(url);
  if (offset > 0) request.header = {"Range", "bytes=" + std::to_string(offset) + "-"};

  BodyCopy copy(file, part, offset, totals, json_progress, url);
  auto answer = platform::http_get(
      request, [&](const platform::HttpHead& head) { return copy.on_head(head); },
      [&](std::string_view chunk) { return copy.on_body(chunk); });
  if (!answer) copy.keep_received();
  if (copy.failure()) return fail(std::move(*copy.failure()));
  if (!answer) {
    // 416 to a Range says the part file is longer than the blob the server has: no later run
    // could continue it, so the next one starts the file afresh. The status is the error to
    // report, not a failed removal.
    if (offset > 0 && answer.error().kind == platform::HttpErrorKind::kStatus &&
        answer.error().status == 416) {
      (void)platform::remove_file(part);
    }
    return fail(Error(answer.error().message()).context("download " + url));
  }
  return copy.finish();
}

Result<void> verify_part(const ChangedFile& file, const fs::path& part) {
  auto info = platform::file_info(part);
  if (!info) return fail(path_error(std::move(info.error()), "stat", part));
  if (info->size != file.size) {
    return fail("downloaded " + std::to_string(info->size) + " bytes for " + file.path +
                ", expected " + std::to_string(file.size));
  }
  auto digest = sha256_file(part);
  if (!digest) return fail(std::move(digest.error()));
  if (*digest != file.sha256) {
    // The wrong digest is the error to report; a part file that stays is checked again next run.
    (void)platform::remove_file(part);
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
  if (name.empty() || to_lossy_utf8(text) != text)
    return fail("target path has no utf-8 file name");
  if (file.sha256.size() < 12) return fail("sha256 is unexpectedly short");
  fs::path part = file.target;
  part.replace_filename(text + "." + file.sha256.substr(0, 12) + ".part");
  return part;
}

Result<void> download_blob(const ChangedFile& file, std::string_view server, RunTotals& totals,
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
      if (auto r = report_progress(file, *length, totals, json_progress); !r) return r;
    } else if (*length > file.size) {
      if (auto removed = platform::remove_file(part); !removed) {
        return fail(path_error(std::move(removed.error()), "remove", part));
      }
    }
  }

  if (!complete) {
    if (auto r = fetch_into_part(file, part, server, totals, json_progress); !r) return r;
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
  if (platform::path_exists(target)) {
    if (auto removed = platform::remove_file(target); !removed) {
      return fail(path_error(std::move(removed.error()), "remove", target));
    }
  }
  if (auto replaced = platform::replace_file(part_path, target); !replaced) {
    return fail(
        std::move(replaced.error())
            .context("replace " + display_path(target) + " with " + display_path(part_path)));
  }
  return {};
}

}  // namespace vantae
