/*
 * Windows versions of the POSIX LineWriter tests. They run on anonymous pipes from CreatePipe,
 * whose handles are passed to OutputStream as integers.
 */
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output.h"

namespace vantae {
namespace {

constexpr int kNoData = 232;      // ERROR_NO_DATA: the pipe is being closed
constexpr int kBrokenPipe = 109;  // ERROR_BROKEN_PIPE

platform::OutputStream stream_of(HANDLE handle) {
  return platform::OutputStream(reinterpret_cast<std::intptr_t>(handle));
}

TEST(LineWriterWin32, LostReaderFailsThisAndEveryLaterLine) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ::CloseHandle(read_end);
  LineWriter writer{stream_of(write_end)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto result = writer.write_line("lost");
    ASSERT_FALSE(result.has_value());
    const int code = result.error().os_error();
    // A write to a pipe with no reader may get either code, so both are accepted, and the error
    // chain must carry that code's system text.
    EXPECT_TRUE(code == kNoData || code == kBrokenPipe) << code;
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{"failed printing to stdout", os_error_text(code)}));
  }
  EXPECT_TRUE(writer.lost_error().has_value());
  ::CloseHandle(write_end);
}

TEST(LineWriterWin32, WholeLinesReachTheReaderIncludingOnesLargerThanThePipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // The 4096-byte size asked for the pipe is far below the 300 KiB line, so the line cannot go
  // through unless the reader drains it.
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096));
  const std::string big(300 * 1024, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[8192];
    DWORD got = 0;
    // ReadFile fails once the write end is closed and the pipe is empty, which ends the loop.
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      received.append(buffer, got);
    }
  });
  {
    LineWriter writer{stream_of(write_end)};
    EXPECT_TRUE(writer.write_line("first").has_value());
    EXPECT_TRUE(writer.write_line(big).has_value());
    EXPECT_FALSE(writer.lost_error().has_value());
  }
  ::CloseHandle(write_end);
  reader.join();
  ::CloseHandle(read_end);
  EXPECT_EQ(received, "first\n" + big + "\n");
}

}  // namespace
}  // namespace vantae
