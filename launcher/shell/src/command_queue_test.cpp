/*
 * Tests CommandQueue's ordering, mutual exclusion, thread naming, draining on destruction and
 * non-blocking post, by recording from inside jobs what ran, where and when.
 */
#include "shell/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "shell/fatal.h"

namespace shell {
namespace {

TEST(CommandQueue, RunsJobsOneAtATimeInPostOrderOnItsOwnThread) {
  std::mutex mutex;
  std::vector<int> ran;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::string system_name;
  std::string label;
  {
    auto queue = CommandQueue::start("commands");
    ASSERT_TRUE(queue) << queue.error().message();
    (*queue)->post([&] {
      system_name = platform::current_thread_name();
      label = thread_label();
    });
    for (int i = 0; i < 50; ++i) {
      (*queue)->post([&, i] {
        // fetch_add returns the count before this job, so anything but 0 means another job was
        // running at the same time.
        if (running.fetch_add(1) != 0) ++overlaps;
        // A job that takes a while must hold the ones behind it.
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
          std::lock_guard lock(mutex);
          ran.push_back(i);
        }
        running.fetch_sub(1);
      });
    }
    // Dropping the queue runs what was posted before.
  }
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(overlaps, 0);
  // The first job saw both the system thread name and the label that start's thread body sets.
  EXPECT_EQ(system_name, "commands");
  EXPECT_EQ(label, "commands");
}

TEST(CommandQueue, PostingNeverWaitsForARunningJob) {
  auto queue = CommandQueue::start("commands");
  ASSERT_TRUE(queue);
  std::atomic<bool> release{false};
  (*queue)->post([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::atomic<bool> second_ran{false};
  auto before = std::chrono::steady_clock::now();
  (*queue)->post([&] { second_ran = true; });
  // The bound is generous because post only takes the mutex, and the running job does not hold it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_FALSE(second_ran);
  release = true;
  // This goes through the Result to the unique_ptr. Destroying the queue drains and joins, so
  // release must be set first or this would wait forever.
  queue->reset();
  EXPECT_TRUE(second_ran);
}

}  // namespace
}  // namespace shell
