#pragma once

// Child processes: start a program with an argument vector, a working folder and chosen
// standard streams; poll or wait for its end; terminate it; or release it to run on untracked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantae/error.h"

namespace platform {

/// What a child's standard stream is connected to.
enum class Stdio {
  kNull,     ///< the null device
  kPipe,     ///< a new pipe; for output streams the parent keeps the reading end, for
             ///< standard input its writing end is closed at once (the child reads nothing)
  kInherit,  ///< the parent's own stream
};

/// How the program is found when `program` has no folder part.
enum class ProgramLookup {
  kWorkingFolder,  ///< relative to the caller's working folder, like any other relative path
  kSearchPath,     ///< the platform's usual search for a program given by name (PATH)
};

/// Everything that describes one process start.
struct ProcessOptions {
  /// The program: a path (relative paths are taken against the caller's working folder,
  /// whatever `working_dir` says) or, with `ProgramLookup::kSearchPath`, a bare name.
  std::string program;
  /// The arguments after the program's own name.
  std::vector<std::string> args;
  /// The child's working folder; empty keeps the caller's.
  std::string working_dir;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kNull;
  Stdio stderr_mode = Stdio::kNull;
  ProgramLookup lookup = ProgramLookup::kWorkingFolder;
  /// Creates no console window for the child (Windows); nothing to do elsewhere.
  bool no_window = false;
};

/// The reading end of a pipe from a child. Closed when dropped.
class ReadPipe {
 public:
  ReadPipe();
  ReadPipe(ReadPipe&& other) noexcept;
  ReadPipe& operator=(ReadPipe&& other) noexcept;
  ReadPipe(const ReadPipe&) = delete;
  ReadPipe& operator=(const ReadPipe&) = delete;
  ~ReadPipe();

  /// Reads up to `size` bytes into `buffer`, blocking until some arrive. 0 means the end of
  /// the stream (every writer closed).
  vantae::Result<std::size_t> read(char* buffer, std::size_t size);
  /// Closes the pipe end now.
  void close();
  [[nodiscard]] bool is_open() const { return state_ != nullptr; }

 private:
  friend class Process;
  struct State;  // the system's pipe end, closed with it; each back end defines it

  explicit ReadPipe(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // null once closed or moved from
};

/// A started child process. Dropping it never stops the process: an unfinished child that is
/// dropped or detached is released to run on, and its end is collected in the background so
/// that nothing is left behind.
class Process {
 public:
  /// Starts a program. A program that cannot be started (missing, a folder, not executable,
  /// a working folder that cannot be entered) fails with the system's error.
  static vantae::Result<Process> start(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  /// The process id; -1 once the object no longer refers to a process.
  [[nodiscard]] std::int64_t id() const;

  /// Takes the parent's end of the standard output pipe; empty when there is none (any more).
  std::optional<ReadPipe> take_stdout();
  /// Takes the parent's end of the standard error pipe; empty when there is none (any more).
  std::optional<ReadPipe> take_stderr();

  /// Asks without waiting whether the process has ended: its 32-bit exit status when it has,
  /// nullopt while it runs. A process ended by `terminate` reports the code asked for there;
  /// one ended by another signal reports 128 + the signal number.
  vantae::Result<std::optional<std::uint32_t>> try_wait();
  /// Waits for the end and answers the exit status as `try_wait` does.
  vantae::Result<std::uint32_t> wait();
  /// Terminates the process so that it ends with `exit_code`. A process that has already
  /// ended counts as terminated.
  vantae::Result<void> terminate(std::uint32_t exit_code);
  /// Releases the process: it runs on untracked, and this object no longer refers to it.
  void detach();

 private:
  struct State;  // the system's hold on the child and what is known of its end; per back end

  Process();
  void release();

  std::unique_ptr<State> state_;  // null only when moved from
  std::optional<ReadPipe> stdout_;
  std::optional<ReadPipe> stderr_;
};

}  // namespace platform
