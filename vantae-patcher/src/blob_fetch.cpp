#include "blob_fetch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "patcher_request.h"
#include "platform/files.h"
#include "platform/http.h"
#include "vantae/address_text.h"
#include "vantae/atomic_write.h"
#include "vantae/channel.h"
#include "vantae/display_path.h"
#include "vantae/sha256.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Length of the part file at `path`; nullopt when its metadata cannot be read. Only a regular
// file with one name is a part file: a link, a hard link, a pipe or a device there may have been
// planted by another user, and the open for writing replaces it.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  auto info = platform::link_info(path);
  if (!info || info->kind != platform::FileKind::kFile || info->links != 1) return std::nullopt;
  return info->size;
}

using Clock = std::chrono::steady_clock;

// Bytes that arrive within this time count as one read even when they fill less than a block, so
// progress keeps moving on a slow link.
constexpr auto kReadWindow = std::chrono::milliseconds(100);
// Finished stretches of this size are handed to storage while the download goes on.
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

// The copy of one answer's body into the part file, driven by the client's callbacks. A failure
// inside a callback is kept here and stops the transfer; the caller reports it. The digest is
// computed over the bytes as they go to the part file, so the file is not read back to check it.
class BodyCopy {
 public:
  BodyCopy(const ChangedFile& file, const fs::path& part, std::uint64_t offset, FetchReport& report,
           std::string url)
      : file_(file), part_(part), offset_(offset), report_(report), url_(std::move(url)) {}

  bool on_head(const platform::HttpHead& head) {
    const bool ranged = offset_ > 0;
    platform::OpenMode mode = platform::OpenMode::kTruncate;
    if (ranged && head.status == 206) {
      mode = platform::OpenMode::kAppend;
    } else if (ranged && head.status == 200) {
      if (!report_.line("resume   server ignored Range; restarting download")) return stop();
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
    start_digest(mode == platform::OpenMode::kAppend);
    if (mode == platform::OpenMode::kAppend) {
      file_downloaded_ = offset_;
      writeback_from_ = offset_;
      if (!report_.progress(file_downloaded_, offset_)) return stop();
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

  // After the whole body: write the last block and hand the part file on to its flush.
  Fetched finish() {
    if (!write_block()) return failed();
    Fetched fetched{.outcome = {}, .digest = {}};
    if (digest_) {
      fetched.digest = digest_->finish();
    } else {
      fetched.digest = fail(std::move(digest_.error()));
    }
    fetched.unflushed = UnflushedPart{std::move(part_file_), this_run_, url_};
    return fetched;
  }

  // When the transfer broke off, the bytes that did arrive still go to the part file, so the next
  // run resumes after them. The transfer's own error is the one reported.
  void keep_received() {
    if (part_file_.is_open() && block_used_ > 0 && part_file_.write(block())) block_used_ = 0;
  }

  std::optional<Error>& failure() { return failure_; }

 private:
  // The report asked to stop: the transfer ends, and the report knows why.
  bool stop() {
    failure_ = Error("download stopped").context("download " + url_);
    return false;
  }

  Fetched failed(std::optional<Error> error = std::nullopt) {
    if (error) failure_ = std::move(error);
    return {.outcome = fail(std::move(*failure_)), .digest = {}};
  }

  // A resumed part file's bytes are read into the digest once, before the new ones are appended;
  // the block buffer is still empty and serves for the read. A failure to read them is reported
  // where the digest is checked.
  void start_digest(bool resumed) {
    digest_ = Sha256::start();
    if (!digest_ || !resumed) return;
    if (auto read = digest_->update_from_file(part_, block_); !read) {
      digest_ = fail(std::move(read.error()));
    }
  }

  [[nodiscard]] std::string_view block() const { return {block_.data(), block_used_}; }

  // One read: the gathered bytes go to the part file and the digest, then one "progress" event.
  bool write_block() {
    last_write_ = Clock::now();
    if (block_used_ == 0) return true;
    if (auto written = part_file_.write(block()); !written) {
      failure_ = path_error(std::move(written.error()), "write", part_);
      return false;
    }
    if (digest_) digest_->update(block());
    this_run_ += block_used_;
    file_downloaded_ += block_used_;
    const std::uint64_t added = block_used_;
    block_used_ = 0;
    start_writeback();
    return report_.progress(file_downloaded_, added) || stop();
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
  FetchReport& report_;
  std::string url_;  // as messages show it: without its password
  platform::File part_file_;
  std::uint64_t file_downloaded_ = 0;
  std::uint64_t this_run_ = 0;
  std::optional<Error> failure_;
  Result<Sha256> digest_ = fail("SHA-256 is not available");
  std::vector<char> block_ = std::vector<char>(kDownloadChunkBytes);
  std::size_t block_used_ = 0;
  Clock::time_point last_write_ = Clock::now();
  std::uint64_t writeback_from_ = 0;
};

// Fetches the blob into the part file, which holds `offset` bytes of an earlier run, appending to
// them when the server allows it.
Fetched fetch_into_part(const ChangedFile& file, const fs::path& part, std::uint64_t offset,
                        std::string_view server, FetchReport& report) {
  const std::string url = blob_url(server, file.sha256);
  platform::HttpRequest request = patcher_request(url);
  if (offset > 0) request.header = {"Range", "bytes=" + std::to_string(offset) + "-"};
  request.cancel = report.stop_flag();

  const std::string shown_url = redact_address_password(url);
  BodyCopy copy(file, part, offset, report, shown_url);
  auto answer = platform::http_get(
      request, [&](const platform::HttpHead& head) { return copy.on_head(head); },
      [&](std::string_view chunk) { return copy.on_body(chunk); });
  if (!answer) copy.keep_received();
  if (copy.failure()) return {.outcome = fail(std::move(*copy.failure())), .digest = {}};
  if (!answer) {
    // 416 to a Range says the part file is longer than the blob the server has. The status is the
    // error to report.
    const bool refused_range = offset > 0 &&
                               answer.error().kind == platform::HttpErrorKind::kStatus &&
                               answer.error().status == 416;
    return {.outcome = fail(Error(answer.error().message()).context("download " + shown_url)),
            .digest = {},
            .remove_part = refused_range};
  }
  return copy.finish();
}

}  // namespace

Fetched fetch_blob(const ChangedFile& file, const fs::path& part, std::string_view server,
                   FetchReport& report) {
  // What stopped the fetch is the report's to tell.
  const auto stopped = [] { return Fetched{.outcome = fail("download stopped"), .digest = {}}; };
  if (auto created = create_parent_dir(part); !created) {
    return {.outcome = fail(std::move(created.error())), .digest = {}};
  }
  std::uint64_t offset = 0;
  if (const auto length = file_length(part)) {
    if (*length == file.size) {
      if (!report.line("resume   already have " + std::to_string(*length) + " bytes")) {
        return stopped();
      }
      if (!report.progress(*length, file.size)) return stopped();
      // Opened for writing, which flushing needs on Windows; nothing is written.
      auto opened = platform::File::open(part, platform::OpenMode::kAppend);
      if (!opened) {
        return {.outcome = fail(path_error(std::move(opened.error()), "open", part)),
                .digest = {}};
      }
      return {.outcome = {},
              .length = *length,
              .digest = sha256_file(part),
              .unflushed = UnflushedPart{std::move(*opened), 0, {}, false}};
    }
    if (*length > file.size) {
      if (auto removed = platform::remove_file(part); !removed) {
        return {.outcome = fail(path_error(std::move(removed.error()), "remove", part)),
                .digest = {}};
      }
    } else {
      offset = *length;
    }
  }
  return fetch_into_part(file, part, offset, server, report);
}

void flush_fetched(Fetched& fetched, const fs::path& part, FetchReport& report) {
  if (!fetched.unflushed) return;
  UnflushedPart unflushed = std::move(*fetched.unflushed);
  fetched.unflushed.reset();
  const auto failed = [&](Error error) {
    fetched.outcome = fail(std::move(error));
    fetched.length = 0;
    fetched.digest = {};
  };
  if (auto synced = unflushed.file.sync(); !synced) {
    return failed(path_error(std::move(synced.error()), "sync", part));
  }
  auto length = unflushed.file.size();
  if (!length) return failed(path_error(std::move(length.error()), "stat", part));
  if (unflushed.downloaded &&
      !report.line("downloaded " + std::to_string(*length) + " bytes (" +
                   std::to_string(unflushed.this_run) + " this run)")) {
    return failed(Error("download stopped").context("download " + unflushed.url));
  }
  // Its content is on storage already; a failing close loses nothing.
  (void)unflushed.file.close();
  fetched.length = *length;
}

}  // namespace vantae
