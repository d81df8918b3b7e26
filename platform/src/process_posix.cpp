#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace platform {

struct ReadPipe::State {
  explicit State(int descriptor) : fd(descriptor) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ::close(fd); }

  int fd;
};

struct Process::State {
  pid_t pid = -1;  // -1 once released
  bool reaped = false;
  std::uint32_t status = 0;
  std::optional<std::uint32_t> terminate_code;
};

namespace {

using vantae::Error;
using vantae::Result;

// Moves a descriptor above the standard three, so that a parent started with a closed
// standard stream cannot hand out a pipe end that dup2 onto itself would leave close-on-exec.
Result<int> above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int err = errno;
  ::close(fd);
  if (moved < 0) return vantae::fail(Error::from_os_error(err));
  return moved;
}

struct PipeEnds {
  int read = -1;
  int write = -1;
};

Result<PipeEnds> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return vantae::fail(Error::from_os_error(errno));
  auto read_end = above_standard_streams(fds[0]);
  if (!read_end) {
    ::close(fds[1]);
    return tl::unexpected(read_end.error());
  }
  auto write_end = above_standard_streams(fds[1]);
  if (!write_end) {
    ::close(*read_end);
    return tl::unexpected(write_end.error());
  }
  return PipeEnds{*read_end, *write_end};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The posix_spawn objects, destroyed on every path out of `start`.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

std::string absolute_program(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  // The child changes its working folder before exec, so a relative program path would be
  // looked up from the new folder: anchor it to ours first.
  std::string cwd;
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) != nullptr) cwd = buffer.data();
  if (cwd.empty()) return program;
  if (cwd.back() != '/') cwd.push_back('/');
  return cwd + program;
}

std::uint32_t decode_status(int status, const std::optional<std::uint32_t>& terminate_code) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (terminate_code && sig == SIGKILL) return *terminate_code;
    return 128u + static_cast<std::uint32_t>(sig);
  }
  return static_cast<std::uint32_t>(status);
}

// An unfinished child that nobody tracks any more still has to be collected when it ends.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; nothing else to do.
  }
}

}  // namespace

ReadPipe::ReadPipe() = default;

ReadPipe::ReadPipe(std::unique_ptr<State> state) : state_(std::move(state)) {}

ReadPipe::ReadPipe(ReadPipe&& other) noexcept = default;

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept = default;

ReadPipe::~ReadPipe() = default;

void ReadPipe::close() { state_.reset(); }

Result<std::size_t> ReadPipe::read(char* buffer, std::size_t size) {
  if (!state_) return vantae::fail(Error::from_os_error(EBADF));
  for (;;) {
    ssize_t n = ::read(state_->fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return vantae::fail(Error::from_os_error(errno));
  }
}

Result<Process> Process::start(const ProcessOptions& options) {
  if (options.program.empty()) return vantae::fail(Error::from_os_error(ENOENT));

  std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  std::array<PipeEnds, 3> pipes{};
  auto close_all = [&] {
    for (auto& p : pipes) {
      close_fd(p.read);
      close_fd(p.write);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::kPipe) continue;
    auto p = make_pipe();
    if (!p) {
      close_all();
      return tl::unexpected(p.error());
    }
    pipes[i] = *p;
  }

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  setup.actions_ready = rc == 0;
  if (rc == 0) rc = posix_spawnattr_init(&setup.attr);
  setup.attr_ready = setup.actions_ready && rc == 0;
  for (int i = 0; rc == 0 && i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::kNull:
        rc = posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null",
                                              i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::kPipe:
        rc = posix_spawn_file_actions_adddup2(&setup.actions,
                                              i == 0 ? pipes[i].read : pipes[i].write, i);
        break;
      case Stdio::kInherit:
        break;
    }
  }
  // Everything is opened close-on-exec here, but other code in the process may not be:
  // the child gets the three standard streams and nothing else.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc == 0 && !options.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  if (rc == 0) {
    // Signal dispositions set to "ignore" and the blocked mask survive exec; the child
    // starts with the defaults, as if it had been started from a shell.
    sigset_t defaults;
    sigset_t empty;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, sig);
    }
    sigemptyset(&empty);
    rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
  }
  if (rc != 0) {
    close_all();
    return vantae::fail(Error::from_os_error(rc));
  }

  const bool search = options.lookup == ProgramLookup::kSearchPath &&
                      options.program.find('/') == std::string::npos;
  std::string program = search ? options.program : absolute_program(options.program);
  std::vector<std::string> arg_texts;
  arg_texts.reserve(options.args.size() + 1);
  arg_texts.push_back(options.program);
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(arg_texts.size() + 1);
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn waits until the child has called exec and reports a failed exec
  // (or a failed file action) as its result.
  rc = search
           ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
           : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);

  for (int i = 0; i < 3; ++i) {
    if (i == 0) {
      close_fd(pipes[i].read);
    } else {
      close_fd(pipes[i].write);
    }
  }
  if (rc != 0) {
    close_all();
    return vantae::fail(Error::from_os_error(rc));
  }

  Process process;
  process.state_->pid = pid;
  if (pipes[0].write >= 0) close_fd(pipes[0].write);  // no writer interface yet: stdin gets EOF
  if (pipes[1].read >= 0) {
    process.stdout_ = ReadPipe(std::make_unique<ReadPipe::State>(std::exchange(pipes[1].read, -1)));
  }
  if (pipes[2].read >= 0) {
    process.stderr_ = ReadPipe(std::make_unique<ReadPipe::State>(std::exchange(pipes[2].read, -1)));
  }
  return process;
}

Process::Process() : state_(std::make_unique<State>()) {}

Process::Process(Process&& other) noexcept
    : state_(std::move(other.state_)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  stdout_.reset();
  stderr_.reset();
  if (!state_) return;
  if (state_->pid > 0 && !state_->reaped) reap_in_background(state_->pid);
  state_->pid = -1;
}

void Process::detach() { release(); }

std::int64_t Process::id() const { return state_ ? state_->pid : -1; }

std::optional<ReadPipe> Process::take_stdout() { return std::exchange(stdout_, std::nullopt); }

std::optional<ReadPipe> Process::take_stderr() { return std::exchange(stderr_, std::nullopt); }

Result<std::optional<std::uint32_t>> Process::try_wait() {
  if (state_ && state_->reaped) return state_->status;
  if (!state_ || state_->pid <= 0) return vantae::fail(Error::from_os_error(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(state_->pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return vantae::fail(Error::from_os_error(errno));
  if (r == 0) return std::optional<std::uint32_t>{};
  state_->reaped = true;
  state_->status = decode_status(status, state_->terminate_code);
  return state_->status;
}

Result<std::uint32_t> Process::wait() {
  if (state_ && state_->reaped) return state_->status;
  if (!state_ || state_->pid <= 0) return vantae::fail(Error::from_os_error(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = waitpid(state_->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return vantae::fail(Error::from_os_error(errno));
  state_->reaped = true;
  state_->status = decode_status(status, state_->terminate_code);
  return state_->status;
}

Result<void> Process::terminate(std::uint32_t exit_code) {
  if (state_ && state_->reaped) return {};
  if (!state_ || state_->pid <= 0) return vantae::fail(Error::from_os_error(ESRCH));
  // Until it is reaped the pid cannot be reused, so this signal reaches our own child, even
  // one that has already ended (then it changes nothing and the child's own status stands).
  if (::kill(state_->pid, SIGKILL) != 0) return vantae::fail(Error::from_os_error(errno));
  if (!state_->terminate_code) state_->terminate_code = exit_code;
  return {};
}

}  // namespace platform
