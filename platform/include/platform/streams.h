#pragma once

// The program's standard streams: writing whole texts to them, and preparing them so that a
// reader that went away is a write error and a stream that was never opened stays harmless.

#include <cstdint>
#include <string_view>

#include "vantae/error.h"

namespace platform {

/// The three standard streams.
enum class StandardStream { kInput, kOutput, kError };

/// Ignores the broken-pipe signal, so that writing to a reader that went away fails with an
/// error instead of ending the process.
void ignore_broken_pipe_signal();

/// Opens every standard stream that was never opened on the null device, so that no file the
/// program opens later takes its place.
void open_missing_standard_streams();

/// What a write did.
enum class Written {
  kAll,      ///< every byte was written
  kNotOpen,  ///< the stream was never opened; nothing was written
};

/// A stream that the program writes to and does not own: a standard stream, or any open
/// descriptor or handle of the caller's.
class OutputStream {
 public:
  /// One of the standard streams.
  static OutputStream standard(StandardStream stream);
  /// A descriptor (POSIX) or handle (Windows) that the caller keeps open.
  explicit OutputStream(std::intptr_t native_handle) : handle_(native_handle) {}

  /// Writes all of `bytes`, resuming short writes and waiting for a slow reader (a full
  /// non-blocking pipe included). Fails with the system's error, a reader that went away
  /// included; `Written::kNotOpen` for a stream that was never opened.
  vantae::Result<Written> write(std::string_view bytes) const;

  /// Writes `bytes` as far as it can, ignoring any failure.
  void write_best_effort(std::string_view bytes) const;

  /// Whether the stream is a terminal.
  [[nodiscard]] bool is_terminal() const;

 private:
  std::intptr_t handle_;
};

}  // namespace platform
