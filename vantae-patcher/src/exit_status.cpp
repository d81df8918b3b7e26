#include "exit_status.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "output.h"

namespace vantae {
namespace {

void append_indented(std::string& out, std::string_view first_prefix, std::string_view text,
                     std::size_t continuation) {
  out += first_prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(continuation, ' ');
  }
  out += '\n';
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  const std::vector<std::string> causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    append_indented(out, "    ", causes.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string index = std::to_string(i);
    if (index.size() < 5) index.insert(0, 5 - index.size(), ' ');
    append_indented(out, index + ": ", causes[i], 7);
  }
  return out;
}

void prepare_standard_streams() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void write_best_effort(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

int finish_run(const Result<void>& outcome, int error_fd) {
  if (const auto lost = standard_output().lost_errno()) {
    write_best_effort(error_fd, "failed printing to stdout: " + os_error_text(*lost) + "\n");
    return kExitOutputLost;
  }
  if (!outcome) {
    write_best_effort(error_fd, format_error_report(outcome.error()));
    return kExitRunFailed;
  }
  return kExitSuccess;
}

}  // namespace vantae
