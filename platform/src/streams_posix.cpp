/*
 * POSIX back end of the standard streams. It ignores SIGPIPE, so a write to a pipe whose reader
 * left returns an error instead of ending the process. It opens /dev/null on any of descriptors 0
 * to 2 that is closed, and wraps a descriptor in OutputStream. write hands the whole buffer to
 * write_fully and maps EBADF to Written::kNotOpen, so text for a stream that was never open is
 * dropped rather than reported as a failure.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/streams.h"
#include "posix_io.h"

namespace platform {

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl reports as EBADF is closed and gets /dev/null; an open one, or
    // any other error, is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

OutputStream OutputStream::standard(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return OutputStream(STDIN_FILENO);
    case StandardStream::kOutput:
      return OutputStream(STDOUT_FILENO);
    case StandardStream::kError:
      break;
  }
  return OutputStream(STDERR_FILENO);
}

vantae::Result<Written> OutputStream::write(std::string_view bytes) const {
  auto written = write_fully(static_cast<int>(handle_), bytes, std::nullopt);
  if (written) return Written::kAll;
  if (written.error().os_error() == EBADF) return Written::kNotOpen;
  return vantae::fail(std::move(written.error()));
}

void OutputStream::write_best_effort(std::string_view bytes) const { (void)write(bytes); }

bool OutputStream::is_terminal() const { return ::isatty(static_cast<int>(handle_)) == 1; }

}  // namespace platform
