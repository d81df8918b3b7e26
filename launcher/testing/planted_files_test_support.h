#pragma once

// Test helpers for files planted at the launcher's own names on POSIX: a call that a FIFO could
// block, run so that a regression fails the test instead of hanging it, and a bound on the
// address space, so that a read without end fails the test at once instead of filling the
// machine's memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace launcher::testing {

/// Runs `body` on a thread of its own and answers its result (an exception it throws is thrown
/// here). When it has not ended within `limit`, the test fails and the FIFO at `fifo` is opened
/// for writing and closed again, which releases a reader blocked in opening it or reading it.
template <class Body>
auto within(std::chrono::seconds limit, const std::filesystem::path& fifo, Body body)
    -> decltype(body()) {
  std::packaged_task<decltype(body())()> task(std::move(body));
  auto answer = task.get_future();
  std::thread runner(std::move(task));
  if (answer.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << limit.count() << " s: blocked on " << fifo;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  runner.join();
  return answer.get();
}

/// Lets this process map at most `extra_bytes` more than it has mapped now, for the guard's
/// lifetime: an allocation past it fails (std::bad_alloc) instead of taking the memory.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::uint64_t extra_bytes) {
    ::getrlimit(RLIMIT_AS, &saved_);
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(
        pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + extra_bytes);
    if (saved_.rlim_max != RLIM_INFINITY && limit.rlim_cur > saved_.rlim_max) {
      limit.rlim_cur = saved_.rlim_max;
    }
    ::setrlimit(RLIMIT_AS, &limit);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace launcher::testing
