#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vantae {

/// A failure as a value: a message and the chain of causes behind it, nearest first.
/// `context` wraps an error in a new outer message ("open {}", "download {}"), so the
/// chain reads from the failing step down to the system's own error.
class Error {
 public:
  /// An error with one message and no causes.
  explicit Error(std::string message) : chain_{std::move(message)} {}

  /// A system error: the system's text for `code` followed by " (os error N)". `code` is the
  /// system's own number: errno on POSIX, the system error code (GetLastError) on Windows.
  static Error from_os_error(int code);

  /// Wraps this error: `message` becomes the outer message, the old chain its causes.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  /// The outermost message: the display text with which a command fails.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  /// The causes, from the nearest to the deepest.
  [[nodiscard]] std::vector<std::string> causes() const {
    return {chain_.begin() + 1, chain_.end()};
  }
  /// The whole chain, outermost first.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  /// The whole chain in one line, outermost first, the messages joined by ": ".
  [[nodiscard]] std::string describe() const;
  /// The system's code of the deepest cause when it is a system error, else 0.
  [[nodiscard]] int os_error() const { return os_error_; }

 private:
  std::vector<std::string> chain_;
  int os_error_ = 0;
};

template <class T>
using Result = tl::expected<T, Error>;

/// Shorthand for a failed result: `return fail("bad thing");`.
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

/// The system's message for `code` with " (os error N)" appended.
std::string os_error_text(int code);

/// The display text of an error: its outermost message.
inline const std::string& error_to_string(const Error& error) { return error.message(); }

}  // namespace vantae
