#pragma once

// Test helpers that run code or the patcher itself in a child process with its standard
// streams on pipes, so tests can see exactly what is printed and with which exit status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantae::testing {

/// How the child's standard output is set up.
enum class ChildStdout {
  kPipe,    ///< a pipe the parent reads
  kClosed,  ///< descriptor 1 not open at all
  kGone,    ///< a pipe whose reading end is already closed (the reader has gone)
};

/// What a child printed and how it ended.
struct ChildResult {
  int status = -1;  ///< the exit status, or 128 + signal, or -1 when it had to be killed
  std::string out;
  std::string err;
};

namespace detail {

inline ChildResult run_child(const std::function<void()>& in_child, ChildStdout mode) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (mode == ChildStdout::kClosed) {
      ::close(STDOUT_FILENO);
    } else if (mode == ChildStdout::kGone) {
      int gone[2];
      if (::pipe(gone) != 0) ::_exit(126);
      ::close(gone[0]);
      ::dup2(gone[1], STDOUT_FILENO);
      ::close(gone[1]);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    in_child();
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int open_count = 2;
  bool killed = false;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (killed) {
    result.status = -1;
  } else if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace detail

/// Runs `body` in a forked child; its return value becomes the child's exit status.
inline ChildResult run_in_child(const std::function<int()>& body,
                                ChildStdout mode = ChildStdout::kPipe) {
  return detail::run_child([&] { ::_exit(body()); }, mode);
}

/// Runs `program` with the argument vector `argv` (argv[0] included) and exactly the
/// environment `env` ("NAME=value" entries).
inline ChildResult run_program(const std::string& program, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               ChildStdout mode = ChildStdout::kPipe) {
  std::vector<char*> arg_ptrs;
  for (const std::string& arg : argv) arg_ptrs.push_back(const_cast<char*>(arg.c_str()));
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const std::string& entry : env) env_ptrs.push_back(const_cast<char*>(entry.c_str()));
  env_ptrs.push_back(nullptr);
  return detail::run_child([&] { ::execve(program.c_str(), arg_ptrs.data(), env_ptrs.data()); },
                           mode);
}

}  // namespace vantae::testing
