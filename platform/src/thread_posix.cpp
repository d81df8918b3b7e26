/*
 * POSIX back end of Thread. start builds pthread attributes and hands a heap StartData, holding
 * the name cut to 15 bytes and the body, to thread_entry. thread_entry takes ownership of it,
 * names the thread and runs the body. A Thread keeps its pthread_t in State, and both join and
 * detach move State out, so afterwards state_ is empty and a second join fails with EINVAL. Move
 * assignment and the destructor first join a thread that is still held, so dropping a Thread waits
 * for its body.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/thread.h"

namespace platform {

struct Thread::State {
  pthread_t handle;
};

namespace {

// Linux keeps 15 bytes of a thread name; cut at a character boundary, not inside one.
std::string system_thread_name(const std::string& name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return name;
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

struct StartData {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(arg));
  if (!data->name.empty()) pthread_setname_np(pthread_self(), data->name.c_str());
  data->body();
  return nullptr;
}

}  // namespace

vantae::Result<Thread> Thread::start(const ThreadOptions& options, std::function<void()> body) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return vantae::fail(vantae::Error::from_os_error(rc));
  if (options.stack_size != 0) {
    const auto min = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    // A requested size below PTHREAD_STACK_MIN is raised to that minimum, which
    // pthread_attr_setstacksize would refuse otherwise; zero keeps the default stack.
    std::size_t size = options.stack_size < min ? min : options.stack_size;
    rc = pthread_attr_setstacksize(&attr, size);
  }
  auto data =
      std::make_unique<StartData>(StartData{system_thread_name(options.name), std::move(body)});
  auto state = std::make_unique<State>();
  // If setting the stack size failed, pthread_create is skipped. attr is destroyed on every path
  // before rc is checked.
  if (rc == 0) rc = pthread_create(&state->handle, &attr, thread_entry, data.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return vantae::fail(vantae::Error::from_os_error(rc));
  data.release();  // owned by the new thread now
  Thread thread;
  thread.state_ = std::move(state);
  return thread;
}

Thread::Thread() = default;

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) (void)join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) (void)join();
}

vantae::Result<void> Thread::join() {
  if (!state_) return vantae::fail(vantae::Error::from_os_error(EINVAL));
  std::unique_ptr<State> state = std::move(state_);
  int rc = pthread_join(state->handle, nullptr);
  if (rc != 0) return vantae::fail(vantae::Error::from_os_error(rc));
  return {};
}

void Thread::detach() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  pthread_detach(state->handle);
}

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

std::string current_thread_name() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

unsigned processor_count() {
  // The affinity mask is what `taskset` and cpusets narrow; the online count is not.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace platform
