#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantae::testing {

/// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// A child process with piped standard output and error (standard input is /dev/null). Both pipes
/// are drained as lines are read, so the child never blocks on a full standard error. The child
/// is killed (SIGKILL) and reaped when the object is destroyed while it still runs.
class ChildProcess {
 public:
  /// Starts `argv[0]` (a path) with `argv`. Aborts the test program when spawning fails.
  explicit ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }

  /// The next line of standard output without its line feed; nullopt at the end of the output
  /// or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  /// Closes the reading end of standard output, as a reader that goes away does.
  void close_stdout();

  /// Sends `signal` to the child.
  void kill(int signal) const;

  /// Waits for the child to end, reading what is left of its output. Returns the exit status, or
  /// 128 + the signal that ended it. After `timeout` the child is killed and -1 returned.
  int wait(std::chrono::milliseconds timeout);

  /// Standard output received so far that `read_line` has not handed out.
  [[nodiscard]] const std::string& pending_stdout() const { return out_; }
  /// Standard error received so far.
  [[nodiscard]] const std::string& stderr_text() const { return err_; }

 private:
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

/// This process's environment with `changes` applied (a null value removes the variable),
/// as NAME=VALUE texts.
std::vector<std::string> child_environment(const EnvChanges& changes);

/// What a finished child printed and how it ended.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `argv` to its end (killed after `timeout`, status -1) and collects its output.
RunResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

/// `text` split into lines (without the line feeds; a last line without a feed counts).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vantae::testing
