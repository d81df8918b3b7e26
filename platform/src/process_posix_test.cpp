/*
 * Tests the POSIX child process code end to end, mostly by running small `/bin/sh -c` scripts
 * whose output comes back through pipes that `read_all` drains to end of file. Exit statuses are
 * read either with the blocking `wait` or by polling `try_wait`, as `poll_exit` does. Several
 * checks look under `/proc`, so the file relies on a Linux-style process file system. Each case
 * checks one rule of `Process::start` or of the handle: how statuses map to numbers, termination,
 * folders, descriptor leaks, start failures, path search, detaching and moves.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using vantae::testing::TempDir;

// Arguments added after the script become the shell's `$0`, `$1` and so on. Only stdout and stderr
// are piped; stdin keeps whatever mode `ProcessOptions` gives by default.
ProcessOptions shell_command(const std::string& script) {
  ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  return options;
}

// Stops at a zero-length read, which is end of file once the child's write end is closed. It also
// stops on a read error and returns what it had, so a failure shows up as wrong text rather than
// as an endless loop.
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
  // Returns nothing both on a `try_wait` error and on timeout, so a caller comparing the result
  // with an expected status fails in either case.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = process.try_wait();
    if (!ended) return std::nullopt;
    if (*ended) return *ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Whether `pid` is gone (collected, not a zombie) within a bounded time.
bool collected(pid_t pid) {
  // A zombie keeps its `/proc` entry until it is reaped, so the entry vanishing means the pid was
  // collected and not merely ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, PipesCarryBothStreamsAndArgumentsArriveUnsplit) {
  // `printf '%s|'` prints each argument followed by a bar. The arguments "two words", "" and the
  // quoted one therefore give "two words||'quoted' \"x\"|": the double bar shows that the empty
  // argument was kept and that nothing was split.
  auto options = shell_command("printf '%s|' \"$@\"; echo oops >&2");
  options.args.push_back("sh");  // $0
  options.args.push_back("two words");
  options.args.push_back("");
  options.args.push_back("'quoted' \"x\"");
  auto process = Process::start(options);
  ASSERT_TRUE(process) << process.error().message();
  auto out = process->take_stdout();
  auto err = process->take_stderr();
  ASSERT_TRUE(out && err);
  // `take_stdout` swaps in nothing, so only the first call yields the pipe.
  EXPECT_FALSE(process->take_stdout());
  EXPECT_EQ(read_all(*out), "two words||'quoted' \"x\"|");
  EXPECT_EQ(read_all(*err), "oops\n");
  EXPECT_EQ(process->wait().value(), 0u);
}

TEST(Process, NullDeviceStreams) {
  // Reading the null device gives end of file at once; writes to it vanish.
  ProcessOptions options = shell_command("read line; echo \"read=$?\" >&2; echo gone");
  options.stdout_mode = Stdio::kNull;
  auto process = Process::start(options);
  ASSERT_TRUE(process);
  EXPECT_FALSE(process->take_stdout());
  auto err = process->take_stderr();
  ASSERT_TRUE(err);
  // `read` gets end of file on its stdin and exits with 1, hence "read=1". Only stderr comes back,
  // because "gone" went to the null device.
  EXPECT_EQ(read_all(*err), "read=1\n");
  EXPECT_EQ(process->wait().value(), 0u);
}

TEST(Process, WorkingFolderAndRelativeProgramPath) {
  TempDir dir("vantae-process-");
  fs::create_directory(dir.path() / "bin");
  fs::path script = dir.path() / "bin" / "where";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("#!/bin/sh\npwd\n", f);
    std::fclose(f);
  }
  fs::permissions(script, fs::perms::owner_all);
  // A relative program is found from the caller's folder although the child starts elsewhere.
  fs::path old = fs::current_path();
  // The current folder is process-wide, so it is restored right after `start`, which has already
  // anchored the relative program to it.
  fs::current_path(dir.path());
  ProcessOptions options;
  options.program = "bin/where";
  options.working_dir = "bin";
  options.stdout_mode = Stdio::kPipe;
  auto process = Process::start(options);
  fs::current_path(old);
  ASSERT_TRUE(process) << process.error().message();
  auto out = process->take_stdout();
  // Compared with the canonical path because the temporary folder's path may run through symbolic
  // links.
  EXPECT_EQ(read_all(*out), fs::canonical(dir.path() / "bin").string() + "\n");
  EXPECT_EQ(process->wait().value(), 0u);
}

// An exit code passes through unchanged, while a death by signal becomes 128 plus the signal
// number, e.g. SIGTERM 15 gives 143.
TEST(Process, ExitStatuses) {
  struct Case {
    const char* script;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 2", 2},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},  // a SIGKILL that we did not send is an ordinary signal
  };
  for (const auto& c : cases) {
    auto process = Process::start(shell_command(c.script));
    ASSERT_TRUE(process);
    EXPECT_EQ(poll_exit(*process, std::chrono::seconds(10)), c.status) << c.script;
    // The status stays readable after the process is collected.
    EXPECT_EQ(process->try_wait().value(), c.status) << c.script;
  }
}

TEST(Process, TerminateReportsTheAskedCode) {
  // `exec` replaces the shell with sleep, so SIGKILL ends the sleeping process itself. Because
  // `terminate` sent it, the status is the asked 1 and not 128 + 9 = 137.
  auto process = Process::start(shell_command("exec sleep 30"));
  ASSERT_TRUE(process);
  EXPECT_EQ(process->try_wait().value(), std::nullopt);
  ASSERT_TRUE(process->terminate(1));
  EXPECT_EQ(poll_exit(*process, std::chrono::seconds(10)), 1u);
  // Terminating an ended process succeeds and changes nothing.
  EXPECT_TRUE(process->terminate(1));
  EXPECT_EQ(process->try_wait().value(), 1u);
}

TEST(Process, TerminateAfterOwnEndKeepsOwnStatus) {
  auto process = Process::start(shell_command("exit 7"));
  ASSERT_TRUE(process);
  // Wait until it has ended but is not yet collected (a zombie).
  std::string stat_path = "/proc/" + std::to_string(process->id()) + "/stat";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool zombie = false;
  while (!zombie && std::chrono::steady_clock::now() < deadline) {
    std::FILE* f = std::fopen(stat_path.c_str(), "r");
    char line[512] = {};
    if (f) {
      if (!std::fgets(line, sizeof line, f)) line[0] = 0;
      std::fclose(f);
    }
    // The command name in `/proc/<pid>/stat` sits in parentheses and may itself contain ')', so
    // the last ')' is found. The state letter follows one space later, and 'Z' marks a zombie.
    const char* close_paren = std::strrchr(line, ')');
    zombie = close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z';
    if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(zombie);
  // The SIGKILL still reaches the unreaped zombie, but it has no effect there, so the child's own
  // exit 7 is reported.
  EXPECT_TRUE(process->terminate(1));
  EXPECT_EQ(poll_exit(*process, std::chrono::seconds(10)), 7u);
}

TEST(Process, ChildSeesOnlyTheStandardStreams) {
  // A descriptor that some other code opened without close-on-exec must not leak either.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaky, 2);
  // `; true` keeps the shell from replacing itself with `ls`. The listed folder is then the
  // shell's, not that of `ls`, which holds a descriptor of its own open while listing.
  auto process = Process::start(shell_command("ls /proc/$$/fd; true"));
  ::close(leaky);
  ASSERT_TRUE(process);
  auto out = process->take_stdout();
  EXPECT_EQ(read_all(*out), "0\n1\n2\n");
  EXPECT_EQ(process->wait().value(), 0u);
}

TEST(Process, StartFailuresCarryTheSystemError) {
  TempDir dir("vantae-process-");
  fs::path plain = dir.path() / "plain.txt";
  std::fclose(std::fopen(plain.c_str(), "w"));
  struct Case {
    std::string program;
    std::string working_dir;
    int os_error;
  };
  // The missing working folder fails in the spawn's chdir action. The empty program is rejected
  // before any spawn is tried.
  const Case cases[] = {
      {(dir.path() / "missing").string(), "", ENOENT},
      {dir.path().string(), "", EACCES},  // a folder
      {plain.string(), "", EACCES},       // not executable
      {"/bin/true", (dir.path() / "nowhere").string(), ENOENT},
      {"", "", ENOENT},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.program = c.program;
    options.working_dir = c.working_dir;
    auto process = Process::start(options);
    ASSERT_FALSE(process) << c.program;
    EXPECT_EQ(process.error().os_error(), c.os_error) << c.program;
    EXPECT_EQ(process.error().message(), vantae::os_error_text(c.os_error)) << c.program;
  }
}

TEST(Process, SearchPathFindsProgramsByName) {
  ProcessOptions options;
  options.program = "sh";
  options.args = {"-c", "exit 3"};
  options.lookup = ProgramLookup::kSearchPath;
  auto process = Process::start(options);
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_EQ(process->wait().value(), 3u);

  // Without the search, a bare name is a file in the caller's folder.
  options.lookup = ProgramLookup::kWorkingFolder;
  options.program = "vantae-no-such-program";
  // With `kWorkingFolder` the bare name is anchored to the current folder instead of being
  // searched in PATH, and no such file exists there.
  EXPECT_FALSE(Process::start(options));
}

TEST(Process, DetachedChildIsCollected) {
  pid_t pid;
  {
    auto process = Process::start(shell_command("exit 0"));
    ASSERT_TRUE(process);
    pid = static_cast<pid_t>(process->id());
    // Detaching starts a background waiter for the child, so it is reaped even though this handle
    // is destroyed at the end of the block.
    process->detach();
  }
  // Once it has ended, nothing of it stays behind as a zombie.
  EXPECT_TRUE(collected(pid));
}

TEST(Process, MovesHandTheChildAndItsPipesOver) {
  auto started = Process::start(shell_command("echo out; exit 5"));
  ASSERT_TRUE(started);
  const std::int64_t pid = started->id();
  Process process = std::move(*started);
  EXPECT_EQ(process.id(), pid);

  // What is left behind refers to no process.
  EXPECT_EQ(started->id(), -1);
  EXPECT_FALSE(started->take_stdout());
  EXPECT_EQ(started->try_wait().error().os_error(), ECHILD);
  EXPECT_EQ(started->wait().error().os_error(), ECHILD);
  EXPECT_EQ(started->terminate(1).error().os_error(), ESRCH);
  started->detach();

  auto out = process.take_stdout();
  ASSERT_TRUE(out);
  ReadPipe pipe = std::move(*out);
  EXPECT_FALSE(out->is_open());
  char byte;
  // A moved-from pipe has no state, so reading from it fails with EBADF.
  EXPECT_EQ(out->read(&byte, 1).error().os_error(), EBADF);
  EXPECT_EQ(read_all(pipe), "out\n");
  EXPECT_EQ(process.wait().value(), 5u);

  // Assigning over a running child releases it, as dropping it would.
  auto running = Process::start(shell_command("exec sleep 30"));
  ASSERT_TRUE(running);
  auto running_pid = static_cast<pid_t>(running->id());
  *running = std::move(process);
  EXPECT_EQ(running->id(), pid);
  // The status that `wait` stored above moves along with the state, so it is returned at once.
  EXPECT_EQ(running->try_wait().value(), 5u);
  ASSERT_EQ(::kill(running_pid, SIGKILL), 0);
  EXPECT_TRUE(collected(running_pid));
}

}  // namespace
}  // namespace platform
