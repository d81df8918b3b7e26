/*
 * Checks the POSIX-only behaviour of Thread: the name a started thread sees after the 15-byte cut,
 * that the requested stack size is honoured, and that processor_count follows the affinity mask
 * rather than the online count.
 */
#include <pthread.h>
#include <sched.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace platform {
namespace {

TEST(PosixThread, RunsWithNameAndStackSize) {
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

TEST(PosixProcessorCount, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processor_count(), 1u);
  // Restores the full mask so later tests see every processor again.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace platform
