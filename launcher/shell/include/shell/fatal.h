#pragma once

// Fatal start-up failures: one report on standard error (thread, source location, message).

#include <string>
#include <string_view>

namespace shell {

/// Names the calling thread for fatal reports ("main"). Threads never named report the name
/// the system keeps for them.
void set_thread_label(std::string name);

/// The calling thread's name as fatal reports show it.
std::string thread_label();

/// Writes one fatal-error report for the calling thread to standard error, in one write:
/// "fatal error in thread '{thread}' at {file}:{line}: {message}". The location defaults to the
/// caller's (std::source_location is not available to every compiler this builds with).
void report_fatal(std::string_view message, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE());

}  // namespace shell
