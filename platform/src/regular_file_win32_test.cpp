// The bounded read of a program's own file against what can stand at its name on Windows: a
// device or a pipe opens without waiting and is refused by its kind.

#include "windows_api.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace platform {
namespace {

TEST(ReadRegularFile, RefusesADeviceOrAPipeAtOnce) {
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\vantae-regular-file-" + std::to_wstring(::GetCurrentProcessId());
  // A server end with an instance free: a client open succeeds at once, and a read of it would
  // wait for a writer that never comes.
  HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  for (const std::wstring& name : {std::wstring(L"\\\\.\\NUL"), std::wstring(L"NUL"), pipe_name}) {
    auto got = read_regular_file(std::filesystem::path(name), 1 << 20);
    ASSERT_FALSE(got) << std::filesystem::path(name).string();
    EXPECT_EQ(got.error().message(), "not a regular file")
        << std::filesystem::path(name).string() << ": " << got.error().message();
  }
  ::CloseHandle(server);
}

}  // namespace
}  // namespace platform
