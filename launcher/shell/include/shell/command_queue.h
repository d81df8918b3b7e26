#pragma once

// The shell's command thread: one thread of its own that runs the page's queued command calls
// one at a time, in the order they were posted.

#include <functional>
#include <memory>
#include <string>

#include "vantae/error.h"

namespace shell {

/// Runs posted jobs one at a time, each to its end, in the order they were posted, on one
/// thread of its own, so that whoever posts never waits for them.
class CommandQueue {
 public:
  using Job = std::function<void()>;

  /// Starts the thread under `name` (the system's thread name and the fatal reports' label).
  /// Fails with the system's error when no thread can be made.
  static vantae::Result<std::unique_ptr<CommandQueue>> start(const std::string& name);

  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  /// Runs every job posted before, then joins the thread. A shell that ends its process while
  /// a job may still wait never drops its queue: it ends without waiting for the job.
  ~CommandQueue();

  /// Queues `job` behind every job posted before it. Safe from any thread. A job must not
  /// throw.
  void post(Job job);

 private:
  struct State;

  explicit CommandQueue(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace shell
