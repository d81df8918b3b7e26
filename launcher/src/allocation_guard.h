#pragma once

// An allocation failure inside one of the launcher's operations ends that operation, never the
// launcher: a command answers it as its error, a run's thread stops as its Part says for a
// failure.

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace launcher {

/// The error text of an operation that could not get the memory it needed.
inline constexpr std::string_view kOutOfMemoryMessage = "out of memory";

/// `body()`'s result, or `on_failure()`'s when `body` fails to allocate: std::bad_alloc, or
/// std::length_error for a size beyond what a container can hold.
template <class Body, class OnFailure>
auto unless_out_of_memory(Body&& body, OnFailure&& on_failure) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::forward<OnFailure>(on_failure)();
}

}  // namespace launcher
