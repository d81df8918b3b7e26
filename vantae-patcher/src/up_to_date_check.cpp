#include "up_to_date_check.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/files.h"
#include "vantae/sha256.h"

namespace vantae {

bool is_unchanged(const UpToDateJob& job, std::span<char> buffer) {
  // Only a regular file is hashed: a pipe or a device (such as a link to /dev/zero, which
  // reports a length of 0) would hold the check for ever.
  const auto info = platform::file_info(job.target);
  if (!info || info->kind != platform::FileKind::kFile || info->size != job.size) return false;
  auto digest = sha256_file(job.target, buffer);
  return digest && *digest == job.sha256;
}

struct UpToDateCheck::Shared {
  Shared(Source from, std::size_t window_size) : source(std::move(from)), slots(window_size) {}

  // Takes the next job under the lock; false when the stream has ended.
  std::optional<UpToDateJob> take_job() {
    if (ended) return std::nullopt;
    auto job = source();
    if (!job) {
      ended = true;
      // Workers waiting for room and a caller waiting for a job nobody will take must all see it.
      room.notify_all();
      ready.notify_all();
      return std::nullopt;
    }
    ++taken;
    return job;
  }

  // Ends the check for a worker that threw (out of memory): the caller's thread rethrows it.
  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::move(error);
      stopping = true;
    }
    room.notify_all();
    ready.notify_all();
  }

  void work(std::span<char> buffer) {
    std::unique_lock lock(mutex);
    for (;;) {
      room.wait(lock, [&] { return stopping || ended || taken < handed + slots.size(); });
      if (stopping) return;
      const std::uint64_t index = taken;
      auto job = take_job();
      if (!job) return;
      lock.unlock();
      const bool unchanged = is_unchanged(*job, buffer);
      lock.lock();
      slots[index % slots.size()] = UpToDateResult{std::move(job->target), unchanged};
      if (index == handed) ready.notify_one();
    }
  }

  std::mutex mutex;
  std::condition_variable room;   // workers: a slot came free, the stream ended, or stop
  std::condition_variable ready;  // the caller: its result arrived, or the stream ended
  Source source;
  // Result i waits in slots[i % size] from its job's end until `next` hands it over.
  std::vector<std::optional<UpToDateResult>> slots;
  std::uint64_t taken = 0;   // jobs taken from the source
  std::uint64_t handed = 0;  // results handed to the caller
  bool ended = false;
  bool stopping = false;
  std::exception_ptr failure;  // what a worker threw
};

UpToDateCheck::UpToDateCheck(Source source, std::size_t workers, std::size_t window)
    : shared_(std::make_unique<Shared>(std::move(source), window == 0 ? 1 : window)) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    Shared* shared = shared_.get();
    auto thread = platform::Thread::start({"up-to-date", 0}, [shared] {
      try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
        shared->work(std::span<char>(buffer.get(), kHashBufferSize));
      } catch (...) {
        shared->fail(std::current_exception());
      }
    });
    // Fewer workers only make the check slower; `next` covers the case of none.
    if (!thread) break;
    workers_.push_back(std::move(*thread));
  }
}

UpToDateCheck::~UpToDateCheck() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->room.notify_all();
  workers_.clear();  // joins
}

std::optional<UpToDateResult> UpToDateCheck::next() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  const std::uint64_t index = s.handed;
  std::optional<UpToDateResult>& slot = s.slots[index % s.slots.size()];
  if (workers_.empty() && !slot) {
    auto job = s.take_job();
    if (!job) return std::nullopt;
    lock.unlock();
    if (!own_buffer_) own_buffer_ = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
    const bool unchanged = is_unchanged(*job, std::span<char>(own_buffer_.get(), kHashBufferSize));
    lock.lock();
    ++s.handed;
    return UpToDateResult{std::move(job->target), unchanged};
  }
  s.ready.wait(lock,
               [&] { return slot.has_value() || (s.ended && s.taken == index) || s.failure; });
  if (s.failure) std::rethrow_exception(s.failure);
  if (!slot) return std::nullopt;
  UpToDateResult result = std::move(*slot);
  slot.reset();
  ++s.handed;
  lock.unlock();
  s.room.notify_one();
  return result;
}

}  // namespace vantae
