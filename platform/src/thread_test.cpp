/*
 * Checks Thread ownership on every system. A detached thread keeps running after its Thread is
 * dropped, and a thread that is moved away, assigned over or dropped while still held is joined
 * first.
 */
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Thread, DetachedThreadRunsOn) {
  std::atomic<bool> done{false};
  {
    auto thread = Thread::start({}, [&] { done = true; });
    ASSERT_TRUE(thread);
    thread->detach();
    EXPECT_FALSE(thread->join());  // nothing left to join
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls against a ten-second deadline, so a thread that never runs fails the test instead of
  // hanging it.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done);
}

TEST(Thread, MovedAssignedOverAndDroppedThreadsAreJoined) {
  auto slow_then = [](std::atomic<bool>& flag) {
    return [&flag] {
      // The sleep keeps the body running when its Thread is assigned over or dropped, so finding
      // the flag set right afterwards shows that a join waited.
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

}  // namespace
}  // namespace platform
