#include "download_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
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

  // Stops the transfers still running and waits for them; their part files stay.
  ~DownloadQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_flag_ = true;
    fetch_ready_.notify_all();
    workers_.clear();  // joins
  }

  Result<void> start() {
    const std::size_t count = std::min(kTransfersAtOnce, files_.size());
    for (std::size_t i = 0; i < count; ++i) {
      auto worker = platform::Thread::start({.name = "vantae-fetch"}, [this] {
        // What a transfer throws (out of memory) ends the run from the reporting thread.
        try {
          fetch_files();
        } catch (...) {
          stop_with(std::current_exception());
        }
      });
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
  // what it goes on reporting until it is over, then verifies and installs it.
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
    lock.unlock();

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
    std::optional<Fetched> fetched;  // set when the fetch is over
  };

  // The fetch of one file, recorded into its slot.
  class SlotReport final : public FetchReport {
   public:
    SlotReport(DownloadQueue& queue, std::size_t index) : queue_(queue), index_(index) {}

    bool line(std::string text) override { return queue_.record(index_, {std::move(text)}); }
    bool progress(std::uint64_t file_downloaded, std::uint64_t added) override {
      return queue_.record(index_, {{}, file_downloaded, added});
    }
    [[nodiscard]] const std::atomic<bool>* stop_flag() const override { return &queue_.stop_flag_; }

   private:
    DownloadQueue& queue_;
    std::size_t index_;
  };

  // Keeps `record` for file `index`; false once the queue is stopping.
  bool record(std::size_t index, Record record) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    Slot& slot = slots_[index];
    slot.records.push_back(std::move(record));
    fetched_.notify_one();
    fetch_ready_.wait(lock, [&] {
      return stopping_ || index != current_ || slot.records.size() < kUnprintedReads;
    });
    return !stopping_;
  }

  // True when the next file may start: it is near enough, and no file before it that is still
  // waiting for its turn has a part file that may be the same.
  [[nodiscard]] bool next_may_start() const {
    if (next_ >= files_.size() || next_ >= current_ + kFilesAhead) return false;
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
    fetched_.notify_all();
  }

  // A worker: takes the files in list order, one at a time, until none is left or the queue
  // stops.
  void fetch_files() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        fetch_ready_.wait(lock, [&] { return stopping_ || next_may_start(); });
        if (stopping_) return;
        index = next_++;
      }
      Fetched fetched;
      if (const Result<fs::path>& part = slots_[index].part) {
        SlotReport report(*this, index);
        fetched = fetch_blob(files_[index], *part, server_, report);
      }
      {
        std::lock_guard lock(mutex_);
        slots_[index].fetched = std::move(fetched);
      }
      fetched_.notify_one();
    }
  }

  const std::vector<ChangedFile>& files_;
  const std::string_view server_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  // Workers wait here for a file to start, or for the current file's reads to be printed.
  std::condition_variable fetch_ready_;
  // The reporting thread waits here for a record or the end of a fetch.
  std::condition_variable fetched_;
  std::size_t current_ = 0;  // the file whose turn it is
  std::size_t next_ = 0;     // the next file to start
  bool stopping_ = false;
  std::exception_ptr failure_;  // what a worker threw
  // `stopping_` for the transfers, which look at it without the mutex.
  std::atomic<bool> stop_flag_ = false;

  std::vector<platform::Thread> workers_;  // last: joined before the rest goes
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
