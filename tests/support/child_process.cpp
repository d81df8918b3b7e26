/*
 * Runs a program as a child process for tests and collects its output. The constructor spawns it
 * with stdin on /dev/null and stdout and stderr on pipes; pump drains both pipes into out_ and
 * err_, and read_line and wait call it while they wait, so the child does not stall on a full
 * pipe. wait reaps the child once and records its status; after that kill does nothing and the
 * destructor only closes the pipes.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vantae::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated char* array posix_spawn needs; the pointers stay valid only while
// texts is neither changed nor destroyed.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

// Collecting into a map drops entries without "=", keeps the last of duplicate names and sorts the
// result by name.
std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> result;
  result.reserve(vars.size());
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 1 and 2 makes copies
  // without the flag, so the child still writes to those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child starts with default signal handling, whatever the test program ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = child_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  // posix_spawn, not posix_spawnp: argv[0] is taken as a path, with no PATH search.
  const int rc =
      ::posix_spawn(&pid_, args.at(0).c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  // Closing the parent's write ends below lets reads see end of file once the child and its copies
  // of those ends are gone.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
    std::abort();
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  // Killing and reaping here leaves no zombie behind.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// poll waits only on pipes still open. A timeout or poll error returns true so callers simply
// loop; POLLHUP counts as readable because a closed pipe may report only that, and the read of 0
// then closes the end. An EINTR read keeps the pipe open for the next call.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  nfds_t count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;
  const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    const bool is_out = fds[i].fd == out_fd_;
    if (n > 0) {
      (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto feed = out_.find('\n');
    if (feed != std::string::npos) {
      std::string line = out_.substr(0, feed);
      out_.erase(0, feed + 1);
      return line;
    }
    // A partial last line without a line feed is not returned; it stays in pending_stdout.
    if (out_fd_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

void ChildProcess::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

// Once wait has reaped the child this does nothing, so a reused process ID is not signalled.
void ChildProcess::kill(int signal) const {
  if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // Exit code 3 gives 3; a child ended by SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      status_ = -1;
      break;
    }
    // Pumping while polling keeps the child from blocking on full pipes; once both pipes are
    // closed, the 2 ms sleep avoids a busy loop.
    if (!pump(std::chrono::milliseconds(5)))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Whatever is still in the pipes belongs to the output; the ends close with the child.
  for (int round = 0; round < 200 && (out_fd_ >= 0 || err_fd_ >= 0); ++round) {
    // 200 rounds of at most 50 ms bound this drain to about 10 s if a write end stays open
    // elsewhere.
    pump(std::chrono::milliseconds(50));
  }
  return status_;
}

RunResult run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                      std::chrono::milliseconds timeout) {
  ChildProcess child(argv, env);
  RunResult result;
  result.status = child.wait(timeout);
  result.out = child.pending_stdout();
  result.err = child.stderr_text();
  return result;
}

// "a\n\nb\n" gives {"a", "", "b"}; an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto feed = text.find('\n', start);
    if (feed == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

}  // namespace vantae::testing
