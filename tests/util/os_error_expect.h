#pragma once

#include <string>

#include "vantae/error.h"

namespace vantae::testing {

// Windows system error codes that tests expect, by number, so that no test needs the system's
// headers.
inline constexpr int kWinFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr int kWinPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
inline constexpr int kWinAccessDenied = 5;  // ERROR_ACCESS_DENIED

/// The text `Error::from_os_error` gives on this platform for a failure that is the errno value
/// `posix` on POSIX and the system error code `windows` on Windows.
inline std::string expected_os_error([[maybe_unused]] int posix, [[maybe_unused]] int windows) {
#ifdef _WIN32
  return os_error_text(windows);
#else
  return os_error_text(posix);
#endif
}

/// The system error code that `Error::os_error` reports for the same failure.
inline int expected_os_code([[maybe_unused]] int posix, [[maybe_unused]] int windows) {
#ifdef _WIN32
  return windows;
#else
  return posix;
#endif
}

}  // namespace vantae::testing
