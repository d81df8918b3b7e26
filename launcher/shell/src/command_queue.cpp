/*
 * Runs posted jobs one at a time, in post order, on one named thread the queue owns. post appends
 * under the mutex and wakes the worker, which runs each job with the mutex released. The
 * destructor sets stopping and joins the thread; the worker exits only once the deque is empty, so
 * jobs posted earlier still run.
 */
#include "shell/command_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/thread.h"
#include "shell/fatal.h"

namespace shell {

struct CommandQueue::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
  std::optional<platform::Thread> thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;  // stopping, and every job posted before has run
      Job job = std::move(jobs.front());
      jobs.pop_front();
      // Released while the job runs, so post never waits on a running job.
      lock.unlock();
      job();
      // The job's captures (a call's responder among them) go before the next job starts.
      job = nullptr;
      lock.lock();
    }
  }
};

CommandQueue::CommandQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}

vantae::Result<std::unique_ptr<CommandQueue>> CommandQueue::start(const std::string& name) {
  auto state = std::make_unique<State>();
  State* shared = state.get();
  // The raw pointer stays valid because the destructor joins the thread before state_ is freed.
  auto thread = platform::Thread::start(platform::ThreadOptions{.name = name}, [shared, name] {
    set_thread_label(name);
    shared->run();
  });
  if (!thread) return tl::unexpected(thread.error());
  state->thread = std::move(*thread);
  return std::unique_ptr<CommandQueue>(new CommandQueue(std::move(state)));
}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->thread.reset();  // joins
}

void CommandQueue::post(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->changed.notify_one();
}

}  // namespace shell
