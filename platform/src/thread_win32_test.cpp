/*
 * Checks the Windows behaviour of Thread: a long non-ASCII name kept whole, the stack reserve
 * given at start, and processor_count following the process affinity mask.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace platform {
namespace {

// Looks up the same two kernel32 calls that Thread uses for names, so the name is checked only
// where it can be set.
bool system_keeps_thread_names() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr && ::GetProcAddress(kernel, "SetThreadDescription") != nullptr &&
         ::GetProcAddress(kernel, "GetThreadDescription") != nullptr;
}

TEST(WindowsThread, RunsWithStackReserveAndWholeName) {
  std::string seen;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // Windows keeps long names whole, non-ASCII ones included.
  const std::string name = "descriptor-buX\xC3\xA9-thread-with-a-long-name";
  auto thread = Thread::start({name, 8 * 1024 * 1024}, [&] {
    seen = current_thread_name();
    ::GetCurrentThreadStackLimits(&low, &high);
  });
  ASSERT_TRUE(thread) << thread.error().message();
  ASSERT_TRUE(thread->join());
  EXPECT_FALSE(thread->joinable());
  // The stack limits span the whole reserved range, so they cover at least the 8 MiB requested.
  EXPECT_GE(high - low, 8u * 1024 * 1024);
  // Systems without SetThreadDescription keep no name; then only the start is checked.
  if (system_keeps_thread_names()) {
    EXPECT_EQ(seen, name);
  }
}

TEST(WindowsProcessorCount, FollowsTheAffinityMask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  // x & (~x + 1) keeps only the lowest set bit. For example, a mask of 0b1100 gives 0b0100, one
  // processor the process may run on.
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
  EXPECT_EQ(processor_count(), 1u);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
  EXPECT_GE(processor_count(), 1u);
}

}  // namespace
}  // namespace platform
