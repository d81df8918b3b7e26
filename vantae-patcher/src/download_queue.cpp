#include "download_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "blob_fetch.h"
#include "blob_install.h"
#include "download_output.h"
#include "part_file.h"
#include "platform/thread.h"
#include "vantae/key_rules.h"
#include "vantae/path_utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Reads of the current file that may wait to be printed. The current file's transfer waits
// beyond that, so a reader that does not keep up holds its download back as it would a download
// that prints each read itself, and a reader that is gone stops it after few more bytes.
constexpr std::size_t kUnprintedReads = 32;

// What a fetch reported, kept until its file's turn: a console line, or (with `line` empty, which
// no console line is) one read's progress.
struct Record {
  std::string line;
  std::uint64_t file_downloaded = 0;
  std::uint64_t added = 0;
};

// Case-insensitive file systems take names that differ only in letter case for one file, so
// part files are compared as such a file system compares names (`upcase_name`); two that only
// look alike are fetched in turn.
std::string part_key(const Result<fs::path>& part) {
  if (!part) return {};
  // The generic form in the native character type: no conversion that could throw.
  return upcase_name(path_to_utf8(fs::path(part->generic_string<fs::path::value_type>())));
}

// What a record or a fetch result holds in memory, for the bound on what the files ahead keep.
std::size_t held_size(const Record& record) {
  return sizeof(Record) + record.line.capacity();
}
std::size_t held_size(const Fetched& fetched) {
  return sizeof(Fetched) + (fetched.digest ? fetched.digest->capacity() : 0);
}

class DownloadQueue {
 public:
  DownloadQueue(const std::vector<ChangedFile>& files, std::string_view server)
      : files_(files), server_(server) {
    slots_.reserve(files.size());
    for (const ChangedFile& file : files) {
      Slot& slot = slots_.emplace_back(part_file_path(file));
      slot.key = part_key(slot.part);
    }
  }

  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Stops the transfers and flushes still running and waits for them; their part files stay.
  ~DownloadQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_flag_ = true;
    fetch_ready_.notify_all();
    flush_ready_.notify_all();
    workers_.clear();   // joins
    flushers_.clear();  // joins
  }

  Result<void> start() {
    const auto guarded = [this](void (DownloadQueue::*body)()) {
      return [this, body] {
        // What a thread throws (out of memory) ends the run from the reporting thread.
        try {
          (this->*body)();
        } catch (...) {
          stop_with(std::current_exception());
        }
      };
    };
    const std::size_t flushes = std::min(kFlushesAtOnce, files_.size());
    for (std::size_t i = 0; i < flushes; ++i) {
      auto flusher =
          platform::Thread::start({.name = "vantae-flush"}, guarded(&DownloadQueue::flush_files));
      if (!flusher) {
        // Fewer flushes at once only make the run slower.
        if (!flushers_.empty()) break;
        return fail(std::move(flusher.error()).context("start a download thread"));
      }
      flushers_.push_back(std::move(*flusher));
    }
    const std::size_t transfers = std::min(kTransfersAtOnce, files_.size());
    for (std::size_t i = 0; i < transfers; ++i) {
      auto worker =
          platform::Thread::start({.name = "vantae-fetch"}, guarded(&DownloadQueue::fetch_files));
      if (!worker) {
        // Fewer transfers at once only make the run slower.
        if (!workers_.empty()) break;
        return fail(std::move(worker.error()).context("start a download thread"));
      }
      workers_.push_back(std::move(*worker));
    }
    return {};
  }

  // The turn of file `index` (each in list order, once): prints what its fetch reported and
  // what it goes on reporting until it is over (its flush included), then verifies and installs
  // it.
  Result<void> take_turn(std::size_t index, RunTotals& totals, const Report& report) {
    const ChangedFile& file = files_[index];
    if (auto started = print_file_start(report, file); !started) return started;
    PrintedReport printer(file, totals, report);
    Slot& slot = slots_[index];
    std::unique_lock lock(mutex_);
    while (!slot.records.empty() || !slot.fetched) {
      if (failure_) std::rethrow_exception(failure_);
      if (slot.records.empty()) {
        fetched_.wait(lock);
        continue;
      }
      std::deque<Record> batch;
      batch.swap(slot.records);
      for (const Record& record : batch) held_bytes_ -= held_size(record);
      lock.unlock();
      fetch_ready_.notify_all();
      for (Record& record : batch) {
        const bool printed = record.line.empty()
                                 ? printer.progress(record.file_downloaded, record.added)
                                 : printer.line(std::move(record.line));
        if (!printed) return fail(std::move(*printer.failure()));
      }
      lock.lock();
    }
    Fetched fetched = std::move(*slot.fetched);
    held_bytes_ -= held_size(fetched);
    lock.unlock();
    fetch_ready_.notify_all();

    if (!slot.part) return fail(slot.part.error());
    auto finished = verify_and_install(file, *slot.part, std::move(fetched));
    if (finished) finished = print_file_done(report, file, totals);
    if (finished) {
      {
        std::lock_guard guard(mutex_);
        current_ = index + 1;
      }
      fetch_ready_.notify_all();
    }
    return finished;
  }

 private:
  struct Slot {
    explicit Slot(Result<fs::path> part_path) : part(std::move(part_path)) {}

    Result<fs::path> part;
    std::string key;  // `part_key`, empty when there is no part file
    // Guarded by the queue's mutex:
    std::deque<Record> records;
    std::optional<Fetched> fetched;  // set when the fetch and its flush are over
  };

  // The fetch (or the flush) of one file, recorded into its slot. A transfer waits while the
  // records are many (see `record`); a flush never does, so that flushes ahead cannot hold up
  // the current file's.
  class SlotReport final : public FetchReport {
   public:
    SlotReport(DownloadQueue& queue, std::size_t index, bool may_wait)
        : queue_(queue), index_(index), may_wait_(may_wait) {}

    bool line(std::string text) override {
      return queue_.record(index_, {std::move(text)}, may_wait_);
    }
    bool progress(std::uint64_t file_downloaded, std::uint64_t added) override {
      return queue_.record(index_, {{}, file_downloaded, added}, may_wait_);
    }
    [[nodiscard]] const std::atomic<bool>* stop_flag() const override { return &queue_.stop_flag_; }

   private:
    DownloadQueue& queue_;
    std::size_t index_;
    bool may_wait_;
  };

  // Keeps `record` for file `index`; false once the queue is stopping. With `may_wait`, waits
  // then while the current file's unprinted reads reach kUnprintedReads or, for a file ahead,
  // while what the files ahead hold reaches kUnprintedBytesAhead.
  bool record(std::size_t index, Record record, bool may_wait) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    Slot& slot = slots_[index];
    held_bytes_ += held_size(record);
    slot.records.push_back(std::move(record));
    fetched_.notify_one();
    if (!may_wait) return true;
    fetch_ready_.wait(lock, [&] {
      if (stopping_) return true;
      if (index == current_) return slot.records.size() < kUnprintedReads;
      return held_bytes_ < kUnprintedBytesAhead;
    });
    return !stopping_;
  }

  // True when the next file may start: a part file may be opened, what the files ahead hold is
  // within its bound, and no file before it that is still waiting for its turn has a part file
  // that may be the same.
  [[nodiscard]] bool next_may_start() const {
    if (next_ >= files_.size() || open_parts_ >= kPartFilesOpen) return false;
    if (next_ > current_ && held_bytes_ >= kUnprintedBytesAhead) return false;
    const std::string& key = slots_[next_].key;
    if (key.empty()) return true;
    for (std::size_t i = current_; i < next_; ++i) {
      if (slots_[i].key == key) return false;
    }
    return true;
  }

  void stop_with(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(error);
      stopping_ = true;
    }
    stop_flag_ = true;
    fetch_ready_.notify_all();
    flush_ready_.notify_all();
    fetched_.notify_all();
  }

  // The fetch of file `index` is over, flush included: its result waits for the file's turn.
  void complete(std::size_t index, Fetched fetched) {
    {
      std::lock_guard lock(mutex_);
      held_bytes_ += held_size(fetched);
      slots_[index].fetched = std::move(fetched);
      --open_parts_;
    }
    fetched_.notify_one();
    fetch_ready_.notify_all();
  }

  // A transfer thread: takes the files in list order, one at a time, until none is left or the
  // queue stops. A part file that waits for its flush goes to the flush threads.
  void fetch_files() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        fetch_ready_.wait(lock, [&] { return stopping_ || next_may_start(); });
        if (stopping_) return;
        index = next_++;
        ++open_parts_;
      }
      Fetched fetched;
      if (const Result<fs::path>& part = slots_[index].part) {
        SlotReport report(*this, index, true);
        fetched = fetch_blob(files_[index], *part, server_, report);
      }
      if (fetched.unflushed) {
        {
          std::lock_guard lock(mutex_);
          if (stopping_) return;  // the part file closes unflushed, and stays
          flushes_.emplace(index, std::move(fetched));
        }
        flush_ready_.notify_one();
        continue;
      }
      complete(index, std::move(fetched));
    }
  }

  // A flush thread: flushes the waiting part files, the earliest in list order first, until the
  // queue stops.
  void flush_files() {
    for (;;) {
      std::size_t index = 0;
      Fetched fetched;
      {
        std::unique_lock lock(mutex_);
        flush_ready_.wait(lock, [&] { return stopping_ || !flushes_.empty(); });
        if (stopping_) return;
        auto first = flushes_.begin();
        index = first->first;
        fetched = std::move(first->second);
        flushes_.erase(first);
      }
      SlotReport report(*this, index, false);
      flush_fetched(fetched, *slots_[index].part, report);
      complete(index, std::move(fetched));
    }
  }

  const std::vector<ChangedFile>& files_;
  const std::string_view server_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  // Transfers wait here for a file to start, or for the unprinted records to be printed.
  std::condition_variable fetch_ready_;
  // Flush threads wait here for a part file to flush.
  std::condition_variable flush_ready_;
  // The reporting thread waits here for a record or the end of a fetch.
  std::condition_variable fetched_;
  std::size_t current_ = 0;     // the file whose turn it is
  std::size_t next_ = 0;        // the next file to start
  std::size_t open_parts_ = 0;  // files started whose fetch or flush is not over
  std::size_t held_bytes_ = 0;  // `held_size` of the records and results not yet taken
  // Fetched part files waiting for their flush, by index.
  std::map<std::size_t, Fetched> flushes_;
  bool stopping_ = false;
  std::exception_ptr failure_;  // what a transfer or flush thread threw
  // `stopping_` for the transfers, which look at it without the mutex.
  std::atomic<bool> stop_flag_ = false;

  // Last: joined before the rest goes.
  std::vector<platform::Thread> flushers_;
  std::vector<platform::Thread> workers_;
};

}  // namespace

Result<void> download_files(const std::vector<ChangedFile>& files, std::string_view server,
                            RunTotals& totals, const Report& report) {
  if (files.empty()) return {};
  DownloadQueue queue(files, server);
  if (auto started = queue.start(); !started) return started;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto turn = queue.take_turn(i, totals, report); !turn) return turn;
  }
  return {};
}

}  // namespace vantae
