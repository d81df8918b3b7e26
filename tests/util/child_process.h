#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantae/error.h"

namespace vantae::testing {

/// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// Where one of the child's output streams goes.
enum class Output {
  kPipe,     ///< a pipe this process drains (see ChildProcess)
  kNull,     ///< the null device
  kFile,     ///< a file, created or truncated (ChildOptions::out_file / err_file)
  kClosed,   ///< the descriptor is not open at all
  kGone,     ///< a pipe whose reading end is closed before the child starts: a reader gone away
  kInherit,  ///< this process's own stream
};

/// How a child is started. Standard input is always the null device.
struct ChildOptions {
  /// Applied to this process's environment, or to an empty one with `clear_env`.
  EnvChanges env{};
  bool clear_env = false;
  Output out = Output::kPipe;
  Output err = Output::kPipe;
  std::filesystem::path out_file{};
  std::filesystem::path err_file{};
};

/// A child process: a program, or a function run in a forked copy of this process. Piped streams
/// are drained whenever output is read, the status polled or the end awaited, so the child never
/// blocks on a full pipe while this process does so. The child starts with SIGPIPE at its default
/// action. It is killed (SIGKILL) and reaped when the object is destroyed while it still runs.
class ChildProcess {
 public:
  using Body = std::function<int()>;

  /// Starts `argv[0]` (a path) with `argv`. Aborts the test program when that fails.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  /// Runs `body` in a forked child, whose exit status is its return value. Aborts the test
  /// program when the fork or the streams fail.
  explicit ChildProcess(const Body& body, const ChildOptions& options = {});
  /// Starts `argv` as the constructor does; a failed start is the system's error.
  static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv,
                                                     const ChildOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }

  /// The next line of standard output without its line feed; nullopt at the end of the output
  /// or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  /// Closes the reading end of standard output, as a reader that goes away does.
  void close_stdout();

  /// Sends `signal` to the child while it has not been reaped.
  void kill(int signal) const;

  /// The exit status (128 + signal when a signal ended it) once the child has ended, nullopt
  /// while it runs. Does not block.
  std::optional<int> try_wait();

  /// Waits for the child to end, reading what is left of its output. Returns the exit status, or
  /// 128 + the signal that ended it. After `timeout` the child is killed and -1 returned.
  int wait(std::chrono::milliseconds timeout);

  /// Standard output received so far that `read_line` has not handed out.
  [[nodiscard]] const std::string& pending_stdout() const { return out_; }
  /// Standard error received so far.
  [[nodiscard]] const std::string& stderr_text() const { return err_; }

 private:
  ChildProcess() = default;
  // Starts the program `argv` or, without it, forks to run `body`; 0 or the errno of the
  // failure.
  int launch(const std::vector<std::string>* argv, const Body* body, const ChildOptions& options);
  // Reads whatever is available on the open pipes, waiting at most `timeout`. Returns false when
  // nothing is left open.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

/// What a finished child printed and how it ended.
struct RunResult {
  int status = -1;  ///< as ChildProcess::wait gives it
  std::string out;
  std::string err;
};

/// Runs `argv` to its end (killed after `timeout`, status -1) and collects its output.
RunResult run_process(const std::vector<std::string>& argv, const ChildOptions& options = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

/// Runs `body` in a forked child to its end (killed after `timeout`, status -1) and collects its
/// output.
RunResult run_in_child(const ChildProcess::Body& body, const ChildOptions& options = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(120));

/// `text` split into lines (without the line feeds; a last line without a feed counts).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vantae::testing
