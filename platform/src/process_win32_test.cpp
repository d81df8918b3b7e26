#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "stand_ins/test_support.h"
#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::stand_in;
using testing::utf8;

std::string read_all(ReadPipe& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = pipe.read(buffer, sizeof buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

// Polls without blocking, as the exit watcher does, within a bounded time.
std::optional<std::uint32_t> poll_exit(Process& process, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = process.try_wait();
    if (!ended) return std::nullopt;
    if (*ended) return *ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Runs the echo stand-in and reads its report.
nlohmann::json echo(ProcessOptions options) {
  options.stdout_mode = Stdio::kPipe;
  auto process = Process::start(options);
  EXPECT_TRUE(process) << (process ? "" : process.error().message());
  if (!process) return {};
  auto out = process->take_stdout();
  std::string report = read_all(*out);
  EXPECT_EQ(process->wait().value(), 0u);
  return nlohmann::json::parse(report);
}

// Whether the system has let go of the ended process `pid` within a bounded time: it keeps an
// ended process, known by its id, while any handle to it or to its threads is open (Wine lets
// go of it a little while after the last handle closes).
bool forgotten(DWORD pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return true;
    ::CloseHandle(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessWin32, ArgumentsAndEnvironmentArriveUnchanged) {
  testing::ScopedVariable env("VANTAE_STAND_IN_ENV", "inherited caf\xc3\xa9");
  ProcessOptions options;
  options.program = stand_in("echo-args");
  options.args = {"two words",    "",       "a\"b",      "C:\\dir\\",
                  "C:\\my dir\\", "\\\\\"", "tab\there", "caf\xc3\xa9 \xe2\x82\xac",
                  "\"",           "-x"};
  options.no_window = true;
  auto report = echo(options);
  std::vector<std::string> expected{options.program};
  expected.insert(expected.end(), options.args.begin(), options.args.end());
  EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(report["env"], "inherited caf\xc3\xa9");
}

TEST(ProcessWin32, WorkingFolderAndRelativeProgramPath) {
  vantae::testing::TempDir dir("vantae-process-");
  fs::create_directory(dir.path() / "bin");
  fs::copy_file(stand_in("echo-args"), dir.path() / "bin" / "echo.exe");
  // A relative program is found from the caller's folder although the child starts elsewhere.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  ProcessOptions options;
  options.program = "bin\\echo.exe";
  options.working_dir = "bin";
  auto report = echo(options);
  fs::current_path(old);
  EXPECT_EQ(fs::path(report["cwd"].get<std::string>()), fs::canonical(dir.path() / "bin"));
  EXPECT_EQ(report["argv"][0], "bin\\echo.exe");
}

TEST(ProcessWin32, StandardStreams) {
  struct Case {
    Stdio in, out, err;
  };
  // The stand-in exits with 98 when its input cannot be read to a clean end and 99 when a write
  // fails: the null device and a pipe whose writer is gone both read as empty, and writes to
  // the null device succeed.
  const Case cases[] = {
      {Stdio::kNull, Stdio::kPipe, Stdio::kPipe},
      {Stdio::kPipe, Stdio::kNull, Stdio::kPipe},
      {Stdio::kNull, Stdio::kPipe, Stdio::kNull},
      {Stdio::kNull, Stdio::kNull, Stdio::kNull},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.program = stand_in("output");
    options.args = {"5", "out\r\nline", "err"};
    options.stdin_mode = c.in;
    options.stdout_mode = c.out;
    options.stderr_mode = c.err;
    options.no_window = true;
    auto process = Process::start(options);
    ASSERT_TRUE(process) << process.error().message();
    auto out = process->take_stdout();
    auto err = process->take_stderr();
    ASSERT_EQ(out.has_value(), c.out == Stdio::kPipe);
    ASSERT_EQ(err.has_value(), c.err == Stdio::kPipe);
    if (out) {
      EXPECT_EQ(read_all(*out), "out\r\nline");
    }
    if (err) {
      EXPECT_EQ(read_all(*err), "err");
    }
    EXPECT_EQ(process->wait().value(), 5u);
  }
}

TEST(ProcessWin32, ExitStatusesAreTheWhole32Bits) {
  // 259 is STILL_ACTIVE: only the wait tells that such a process has ended.
  for (std::uint32_t code : {0u, 1u, 2u, 255u, 259u, 0xC0000005u, 0xFFFFFFFFu}) {
    ProcessOptions options;
    options.program = stand_in("output");
    options.args = {std::to_string(code), "", ""};
    auto process = Process::start(options);
    ASSERT_TRUE(process);
    EXPECT_EQ(poll_exit(*process, std::chrono::seconds(20)), code);
    // The status stays readable once seen.
    EXPECT_EQ(process->try_wait().value(), code);
  }
}

TEST(ProcessWin32, TerminateEndsWithTheAskedCode) {
  ProcessOptions options;
  options.program = stand_in("sleep");
  options.args = {"30"};
  auto process = Process::start(options);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->try_wait().value(), std::nullopt);
  ASSERT_TRUE(process->terminate(1));
  EXPECT_EQ(poll_exit(*process, std::chrono::seconds(10)), 1u);
  // Terminating an ended process succeeds and changes nothing.
  EXPECT_TRUE(process->terminate(2));
  EXPECT_EQ(process->try_wait().value(), 1u);
}

TEST(ProcessWin32, TerminateAfterOwnEndKeepsOwnStatus) {
  ProcessOptions options;
  options.program = stand_in("output");
  options.args = {"7", "", ""};
  auto process = Process::start(options);
  ASSERT_TRUE(process);
  // Ended, but not yet seen by try_wait.
  HANDLE watch = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process->id()));
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(::WaitForSingleObject(watch, 20000), WAIT_OBJECT_0);
  ::CloseHandle(watch);
  EXPECT_TRUE(process->terminate(1));
  EXPECT_EQ(poll_exit(*process, std::chrono::seconds(10)), 7u);
}

TEST(ProcessWin32, ChildInheritsOnlyItsStandardStreams) {
  // A handle that other code made inheritable must not reach the child: once our end is closed,
  // the pipe has no writer left although the child still runs.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ProcessOptions options;
  options.program = stand_in("sleep");
  options.args = {"30"};
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  auto process = Process::start(options);
  ::CloseHandle(write_end);
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);
  EXPECT_EQ(process->try_wait().value(), std::nullopt);
  ASSERT_TRUE(process->terminate(1));
  EXPECT_EQ(process->wait().value(), 1u);
}

TEST(ProcessWin32, StartFailuresCarryTheSystemError) {
  vantae::testing::TempDir dir("vantae-process-");
  fs::path text = dir.path() / "plain.exe";
  std::ofstream(text) << "not a program\n";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string working_dir;
    int os_error;  // 0: whichever the system answers
  };
  const Case cases[] = {
      {utf8(dir.path() / "missing.exe"), {}, "", ERROR_FILE_NOT_FOUND},
      {"", {}, "", ERROR_FILE_NOT_FOUND},
      // A folder: Windows answers "access denied", Wine "invalid handle".
      {utf8(dir.path()), {}, "", 0},
      {utf8(text), {}, "", ERROR_BAD_EXE_FORMAT},
      {stand_in("sleep"), {"1"}, utf8(dir.path() / "nowhere"), ERROR_DIRECTORY},
      {stand_in("sleep"), {std::string("1\0", 2)}, "", ERROR_INVALID_PARAMETER},
      {stand_in("sleep"), {"\xff"}, "", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.program = c.program;
    options.args = c.args;
    options.working_dir = c.working_dir;
    options.stdout_mode = Stdio::kPipe;
    auto process = Process::start(options);
    ASSERT_FALSE(process) << c.program;
    const int code = process.error().os_error();
    EXPECT_NE(code, 0) << c.program;
    if (c.os_error != 0) {
      EXPECT_EQ(code, c.os_error) << c.program;
    }
    EXPECT_EQ(process.error().message(), vantae::os_error_text(code)) << c.program;
  }
}

TEST(ProcessWin32, SearchForAProgramGivenByName) {
  // The system folder: cmd, with ".exe" added to a name without an extension.
  ProcessOptions options;
  options.program = "cmd";
  options.args = {"/c", "exit", "3"};
  options.lookup = ProgramLookup::kSearchPath;
  options.no_window = true;
  auto process = Process::start(options);
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_EQ(process->wait().value(), 3u);

  // PATH, but not the caller's working folder, where a program may have been planted.
  vantae::testing::TempDir dir("vantae-process-");
  fs::create_directory(dir.path() / "bin");
  fs::copy_file(stand_in("echo-args"), dir.path() / "bin" / "vantae-on-path.exe");
  fs::copy_file(stand_in("echo-args"), dir.path() / "vantae-planted.exe");
  testing::ScopedVariable path(
      "PATH", utf8(dir.path() / "missing") + ";\"" + utf8(dir.path() / "bin") + "\"");
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  ProcessOptions on_path;
  on_path.program = "vantae-on-path";
  on_path.lookup = ProgramLookup::kSearchPath;
  EXPECT_EQ(echo(on_path)["argv"][0], "vantae-on-path");
  for (auto lookup : {ProgramLookup::kSearchPath, ProgramLookup::kWorkingFolder}) {
    ProcessOptions planted;
    planted.program = "vantae-planted";
    planted.lookup = lookup;
    auto refused = Process::start(planted);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().os_error(), ERROR_FILE_NOT_FOUND);
    }
  }
  fs::current_path(old);
}

TEST(ProcessWin32, ReleasedChildRunsOnAndLeavesNothingBehind) {
  ProcessOptions options;
  options.program = stand_in("sleep");
  options.args = {"30"};
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  auto running = Process::start(options);
  ASSERT_TRUE(running);
  const auto running_pid = static_cast<DWORD>(running->id());
  running->detach();
  EXPECT_EQ(running->id(), -1);
  HANDLE child = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, running_pid);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(::WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(child, 1);
  ::WaitForSingleObject(child, 10000);
  ::CloseHandle(child);

  // Once it has ended, nothing of it is held.
  options.program = stand_in("output");
  options.args = {"0", "", ""};
  auto ending = Process::start(options);
  ASSERT_TRUE(ending);
  const auto pid = static_cast<DWORD>(ending->id());
  HANDLE watch = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(watch, nullptr);
  ending->detach();
  EXPECT_EQ(::WaitForSingleObject(watch, 20000), WAIT_OBJECT_0);
  ::CloseHandle(watch);
  EXPECT_TRUE(forgotten(pid));
}

TEST(ProcessWin32, MovesHandTheChildAndItsPipesOver) {
  ProcessOptions options;
  options.program = stand_in("output");
  options.args = {"5", "out", ""};
  options.stdout_mode = Stdio::kPipe;
  auto started = Process::start(options);
  ASSERT_TRUE(started);
  const std::int64_t pid = started->id();
  Process process = std::move(*started);
  EXPECT_EQ(process.id(), pid);

  // What is left behind refers to no process.
  EXPECT_EQ(started->id(), -1);
  EXPECT_FALSE(started->take_stdout());
  EXPECT_EQ(started->try_wait().error().os_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(started->wait().error().os_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(started->terminate(1).error().os_error(), ERROR_INVALID_HANDLE);

  auto out = process.take_stdout();
  ASSERT_TRUE(out);
  ReadPipe pipe = std::move(*out);
  EXPECT_FALSE(out->is_open());
  char byte;
  EXPECT_EQ(out->read(&byte, 1).error().os_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(read_all(pipe), "out");
  EXPECT_EQ(process.wait().value(), 5u);
}

}  // namespace
}  // namespace platform
