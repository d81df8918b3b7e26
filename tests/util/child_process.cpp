/*
 * Starts and supervises child processes for tests: a program through posix_spawn, or a function
 * run in a forked copy of the test program. launch builds one Stream record per output stream and
 * opens its pipe, then spawn or fork_body applies the same redirections (add_action as spawn file
 * actions, redirect inside the forked child), after which the parent closes the pipes' writing
 * ends. The parent keeps only the reading ends in out_fd_ and err_fd_. pump drains them into out_
 * and err_, and read_line, try_wait and wait all call it so a child never stalls on a full pipe.
 * reaped_ and status_ record the waitpid that collected the child, which the destructor, kill and
 * wait check.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Read by child_environment, which starts from the current environment.
extern char** environ;

namespace vantae::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One output stream of a child that is being started.
struct Stream {
  // The descriptor in the child that this stream replaces: STDOUT_FILENO or STDERR_FILENO.
  int target;
  Output mode;
  std::filesystem::path file;
  int child_end = -1;   // the pipe's writing end (kPipe, kGone)
  int parent_end = -1;  // the pipe's reading end (kPipe)
};

// The exit code after a normal exit, else 128 + the signal, as shells report it: SIGKILL (9) gives
// 137.
int decoded_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Sets -1 afterwards, the value every other method treats as closed, so a second call does
// nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// 0 or the errno of pipe2. O_CLOEXEC keeps both ends out of an exec'd program; the dup2 copy on
// the target descriptor does not carry the flag, so only that copy survives exec.
int open_pipe(Stream& stream) {
  if (stream.mode != Output::kPipe && stream.mode != Output::kGone) return 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  stream.child_end = fds[1];
  if (stream.mode == Output::kPipe) {
    stream.parent_end = fds[0];
  } else {
    // Closed before the child exists, so even its first write finds no reader.
    ::close(fds[0]);
  }
  return 0;
}

constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC;

// Records the spawn file action for one stream; 0 or the error code. Files get mode 0644 before
// the umask.
int add_action(posix_spawn_file_actions_t* actions, const Stream& stream) {
  switch (stream.mode) {
    case Output::kPipe:
    case Output::kGone:
      return posix_spawn_file_actions_adddup2(actions, stream.child_end, stream.target);
    case Output::kNull:
      return posix_spawn_file_actions_addopen(actions, stream.target, "/dev/null", O_WRONLY, 0);
    case Output::kFile:
      return posix_spawn_file_actions_addopen(actions, stream.target, stream.file.c_str(),
                                              kFileFlags, 0644);
    case Output::kClosed:
      return posix_spawn_file_actions_addclose(actions, stream.target);
    case Output::kInherit:
      return 0;
  }
  // Reached only for a value outside the enumeration.
  return EINVAL;
}

// The forked child's side of `add_action`.
bool redirect(const Stream& stream) {
  // On failure the forked child exits with 127.
  int fd = -1;
  switch (stream.mode) {
    case Output::kPipe:
    case Output::kGone:
      return ::dup2(stream.child_end, stream.target) >= 0;
    case Output::kNull:
      fd = ::open("/dev/null", O_WRONLY);
      break;
    case Output::kFile:
      fd = ::open(stream.file.c_str(), kFileFlags, 0644);
      break;
    case Output::kClosed:
      ::close(stream.target);
      return true;
    case Output::kInherit:
      return true;
  }
  if (fd < 0) return false;
  // open can return the target number itself when that descriptor was closed; closing it then
  // would undo the redirection.
  if (fd == stream.target) return true;
  const bool moved = ::dup2(fd, stream.target) >= 0;
  ::close(fd);
  return moved;
}

// The child's environment as NAME=VALUE strings sorted by name: the current one unless clear_env,
// then options.env applied. Entries without '=' are skipped. With env {"HOME": nullopt, "LANG":
// "C"}, HOME is dropped and LANG=C is set.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; !options.clear_env && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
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

// A null-terminated argv-style array that points into `texts`, usable only while `texts` lives
// unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Returns 0 or an error number, which posix_spawn returns directly instead of setting errno.
// Standard input is always /dev/null. Once rc is nonzero the later steps are skipped, but both
// spawn objects are still destroyed.
int spawn(std::vector<std::string> args, const ChildOptions& options, const Stream (&streams)[2],
          pid_t& pid) {
  if (args.empty()) return EINVAL;
  std::vector<std::string> envs = child_environment(options);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attr;
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (const Stream& stream : streams) {
    if (rc == 0) rc = add_action(&actions, stream);
  }
  // The child starts with default signal handling, whatever the test program ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec; SETSIGDEF puts SIGPIPE back to its default in the
  // child.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) {
    // args[0] is taken as a path: posix_spawn does not search PATH.
    rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The parent returns 0 with `pid` set, or the errno of fork. The child never returns: it sets up
// its streams and environment, runs body and leaves through _exit, so the copy of the test program
// runs no atexit handlers and flushes no inherited stdio buffers. A failed redirection exits with
// 127.
int fork_body(const ChildProcess::Body& body, const ChildOptions& options,
              const Stream (&streams)[2], pid_t& pid) {
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid > 0) return 0;
  ::signal(SIGPIPE, SIG_DFL);
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, STDIN_FILENO) < 0) ::_exit(127);
  if (null_in != STDIN_FILENO) ::close(null_in);
  for (const Stream& stream : streams) {
    if (!redirect(stream)) ::_exit(127);
  }
  // Without an exec, close-on-exec closes nothing: the pipes' own descriptors go by hand.
  for (const Stream& stream : streams) {
    // Descriptors 0 to 2 are the child's new streams and stay open; -1 is skipped too.
    for (const int fd : {stream.child_end, stream.parent_end}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
  }
  // Changed after the fork, so the parent's environment is untouched.
  if (options.clear_env) ::clearenv();
  for (const auto& [name, value] : options.env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ::_exit(body());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  // A constructor cannot return an error, so a failed start aborts.
  if (const int rc = launch(&argv, nullptr, options); rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv.empty() ? "" : argv[0].c_str(),
                 std::strerror(rc));
    std::abort();
  }
}

ChildProcess::ChildProcess(const Body& body, const ChildOptions& options) {
  if (const int rc = launch(nullptr, &body, options); rc != 0) {
    std::fprintf(stderr, "cannot fork a child: %s\n", std::strerror(rc));
    std::abort();
  }
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::vector<std::string>& argv,
                                                          const ChildOptions& options) {
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  if (const int rc = child->launch(&argv, nullptr, options); rc != 0) {
    return fail(Error::from_os_error(rc));
  }
  return child;
}

int ChildProcess::launch(const std::vector<std::string>* argv, const Body* body,
                         const ChildOptions& options) {
  // Stops opening pipes at the first failure.
  Stream streams[2] = {{STDOUT_FILENO, options.out, options.out_file},
                       {STDERR_FILENO, options.err, options.err_file}};
  int rc = 0;
  for (Stream& stream : streams) {
    if (rc == 0) rc = open_pipe(stream);
  }
  if (rc == 0) {
    rc = argv != nullptr ? spawn(*argv, options, streams, pid_)
                         : fork_body(*body, options, streams, pid_);
  }
  // Closed in every case: the child holds its own copies, and the parent's would keep a pipe from
  // reaching end of file after the child exits.
  for (Stream& stream : streams) close_fd(stream.child_end);
  // pid_ -1 makes the destructor and kill leave the failed child alone.
  if (rc != 0) {
    for (Stream& stream : streams) close_fd(stream.parent_end);
    pid_ = -1;
    return rc;
  }
  out_fd_ = streams[0].parent_end;
  err_fd_ = streams[1].parent_end;
  return 0;
}

ChildProcess::~ChildProcess() {
  // Killing and reaping here leaves no zombie behind.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Polls the open pipes for up to `timeout` and reads at most 64 KiB from each ready one. A timeout
// or poll error still returns true. End of file, or a read error other than EINTR, closes that
// pipe so later polls skip it.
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
      close_fd(is_out ? out_fd_ : err_fd_);
    }
  }
  return true;
}

// Buffered lines are handed out before reading more. Example: out_ "ab\ncd" returns "ab" and keeps
// "cd".
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto feed = out_.find('\n');
    if (feed != std::string::npos) {
      std::string line = out_.substr(0, feed);
      out_.erase(0, feed + 1);
      return line;
    }
    // After the end of output, text without a final line feed is not returned as a line; it stays
    // in pending_stdout.
    if (out_fd_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

// The child's later writes to standard output then get SIGPIPE, at its default action, or EPIPE.
void ChildProcess::close_stdout() { close_fd(out_fd_); }

void ChildProcess::kill(int signal) const {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::try_wait() {
  // Take what the pipes hold already (bounded: the child may write as fast as this reads).
  for (int round = 0; round < 16; ++round) {
    const std::size_t before = out_.size() + err_.size();
    if (!pump(std::chrono::milliseconds(0)) || out_.size() + err_.size() == before) break;
  }
  if (!reaped_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. The status is taken once and later calls return the
    // stored status_.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = decoded_status(status);
    }
  }
  if (!reaped_) return std::nullopt;
  return status_;
}

// Polls waitpid without blocking; between polls it pumps for 5 ms, or sleeps 2 ms when no pipe is
// open. At the deadline it sends SIGKILL, waits blocking and sets -1.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = decoded_status(status);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      status_ = -1;
      break;
    }
    // Draining while waiting keeps the child from blocking on a full pipe, which would stop it
    // from ever ending.
    if (!pump(std::chrono::milliseconds(5)))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Whatever is still in the pipes belongs to the output; the ends close with the child.
  for (int round = 0; round < 200 && (out_fd_ >= 0 || err_fd_ >= 0); ++round) {
    pump(std::chrono::milliseconds(50));
  }
  return status_;
}

namespace {

RunResult run_to_end(ChildProcess& child, std::chrono::milliseconds timeout) {
  RunResult result;
  result.status = child.wait(timeout);
  // Taken after wait, so it holds everything drained.
  result.out = child.pending_stdout();
  result.err = child.stderr_text();
  return result;
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const ChildOptions& options,
                      std::chrono::milliseconds timeout) {
  // The constructor aborts on a failed start, so RunResult never carries a start error.
  ChildProcess child(argv, options);
  return run_to_end(child, timeout);
}

RunResult run_in_child(const ChildProcess::Body& body, const ChildOptions& options,
                       std::chrono::milliseconds timeout) {
  ChildProcess child(body, options);
  return run_to_end(child, timeout);
}

// "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a"} and "" gives none.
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
