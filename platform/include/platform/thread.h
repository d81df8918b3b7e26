#pragma once

// Threads with a chosen stack size and name.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vantae/error.h"

namespace platform {

/// How a thread is started.
struct ThreadOptions {
  /// Shown by debuggers and the system; cut to what the platform keeps (15 bytes on Linux).
  std::string name;
  /// The stack size in bytes; 0 keeps the platform's default.
  std::size_t stack_size = 0;
};

/// A started thread. Dropping or assigning over one that is still joinable joins it first.
class Thread {
 public:
  /// Starts `body` on a new thread. Fails with the system's error when no thread can be made.
  static vantae::Result<Thread> start(const ThreadOptions& options, std::function<void()> body);

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  /// A thread still joinable when dropped is joined.
  ~Thread();

  /// Waits for the thread's end.
  vantae::Result<void> join();
  /// Lets the thread run on by itself; nothing will join it.
  void detach();
  [[nodiscard]] bool joinable() const { return state_ != nullptr; }

 private:
  struct State;  // the system's handle; each back end defines it

  Thread();

  std::unique_ptr<State> state_;  // null once joined, detached or moved from
};

/// Names the calling thread (cut as ThreadOptions::name is).
void set_current_thread_name(const std::string& name);

/// The calling thread's name as the system keeps it.
std::string current_thread_name();

/// How many processors the calling process may run on (its affinity mask where the system has
/// one, else the processors online); at least 1.
unsigned processor_count();

}  // namespace platform
