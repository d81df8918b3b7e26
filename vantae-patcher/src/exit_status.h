#pragma once

#include <string>

#include "vantae/error.h"

namespace vantae {

/// The patcher's exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputLost = 101;

/// The report of a failed run: "Error: {message}", then, when there are causes, a blank line,
/// "Caused by:" and the causes (one cause indented four spaces; several numbered "{:>5}: ").
/// Ends with a line feed.
std::string format_error_report(const Error& error);

/// Prepares the process's standard streams for the run: SIGPIPE is ignored so that a lost
/// reader shows as a write error, and a standard stream that was never opened is opened on
/// the null device so that no file the run opens can take its descriptor.
void prepare_standard_streams();

/// Writes all of `text` to `fd`, ignoring failures (for messages whose loss changes nothing).
void write_best_effort(int fd, std::string_view text);

/// Turns the run's outcome into the exit status, writing to `error_fd` what goes with it:
/// nothing on success, the error report on failure, "failed printing to stdout: {}" when
/// standard output was lost (status 101 whatever the run returned).
int finish_run(const Result<void>& outcome, int error_fd);

}  // namespace vantae
