#pragma once

#include <string>

#include "platform/streams.h"
#include "vantae/error.h"

namespace vantae {

/// The patcher's exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputLost = 101;

/// The report of a failed run: "Error: {message}", then, when there are causes, a blank line,
/// "Caused by:" and the causes (one cause indented four spaces; several numbered "{:>5}: ").
/// A text's further lines are indented under its first; its other control characters are
/// escaped by `escape_control_characters`. Ends with a line feed.
std::string format_error_report(const Error& error);

/// Prepares the process's standard streams for the run: the broken-pipe signal is ignored so that
/// a lost reader shows as a write error, and a standard stream that was never opened is opened on
/// the null device so that no file the run opens can take its descriptor.
void prepare_standard_streams();

/// Turns the run's outcome into the exit status, writing to `errors` what goes with it (as far
/// as it can): nothing on success, the error report on failure, "failed printing to stdout: {}"
/// when standard output was lost (status 101 whatever the run returned).
int finish_run(const Result<void>& outcome, platform::OutputStream errors);

}  // namespace vantae
