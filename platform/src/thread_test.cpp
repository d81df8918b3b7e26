#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Thread, RunsWithNameAndStackSize) {
  struct Case {
    std::string name;
    std::string seen;
  };
  const Case cases[] = {
      {"main", "main"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
      // The cut falls inside "é" (bytes 14 and 15): the whole character goes.
      {"descriptor-buXé-thread", "descriptor-buX"},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::size_t stack = 0;
    auto thread = Thread::start({c.name, 8 * 1024 * 1024}, [&] {
      seen = current_thread_name();
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->join());
    EXPECT_FALSE(thread->joinable());
    EXPECT_EQ(seen, c.seen);
    EXPECT_GE(stack, 8u * 1024 * 1024);
  }
}

TEST(Thread, DetachedThreadRunsOn) {
  std::atomic<bool> done{false};
  {
    auto thread = Thread::start({}, [&] { done = true; });
    ASSERT_TRUE(thread);
    thread->detach();
    EXPECT_FALSE(thread->join());  // nothing left to join
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done);
}

TEST(Thread, MovedAssignedOverAndDroppedThreadsAreJoined) {
  auto slow_then = [](std::atomic<bool>& flag) {
    return [&flag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flag = true;
    };
  };
  std::atomic<bool> first_done{false};
  std::atomic<bool> dropped_done{false};
  auto first = Thread::start({}, slow_then(first_done));
  auto second = Thread::start({}, [] {});
  ASSERT_TRUE(first && second);

  Thread owner = std::move(*first);
  EXPECT_FALSE(first->joinable());
  EXPECT_FALSE(first->join());
  first->detach();  // nothing to let go of
  EXPECT_TRUE(owner.joinable());

  owner = std::move(*second);  // the first thread is joined before the second is taken
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second->joinable());
  EXPECT_TRUE(owner.joinable());
  EXPECT_TRUE(owner.join());

  {
    auto dropped = Thread::start({}, slow_then(dropped_done));
    ASSERT_TRUE(dropped);
  }
  EXPECT_TRUE(dropped_done);
}

TEST(ProcessorCount, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processor_count(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace platform
