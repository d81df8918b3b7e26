#pragma once

// The one write loop of the POSIX back ends.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantae/error.h"

namespace platform {

/// Writes all of `bytes` to `fd`, at `at` when given (positional) or at the current position,
/// resuming short writes and interruptions and waiting while a non-blocking pipe is full. A
/// write that makes no progress fails with "failed to write whole buffer"; any other failure is
/// the system's error.
vantae::Result<void> write_fully(int fd, std::string_view bytes, std::optional<std::uint64_t> at);

}  // namespace platform
