// Threads for the Windows build until the platform layer has its own Windows back end; the
// launcher's build adds this file to vantae-platform only while platform/src has none.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/thread.h"

namespace platform {

// Holds the handle from CreateThread; join and detach close it and reset the pointer, so an empty
// state_ means nothing is left to wait for.
struct Thread::State {
  HANDLE handle;
};

namespace {

// Set by set_current_thread_name and answered by current_thread_name, so a name reads back even
// where SetThreadDescription is missing.
thread_local std::string name_of_this_thread;

struct Start {
  std::string name;
  std::function<void()> body;
};

// Takes ownership of the Start that Thread::start allocated, so it is freed once the body returns;
// an empty name leaves the thread unnamed.
DWORD WINAPI run_body(void* data) {
  std::unique_ptr<Start> start(static_cast<Start*>(data));
  if (!start->name.empty()) set_current_thread_name(start->name);
  start->body();
  return 0;
}

}  // namespace

void set_current_thread_name(const std::string& name) {
  name_of_this_thread = name;
  // The description debuggers show; looked up, since older systems lack it.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto describe = kernel != nullptr ? reinterpret_cast<Describe>(reinterpret_cast<void*>(
                                          GetProcAddress(kernel, "SetThreadDescription")))
                                    : nullptr;
  if (describe == nullptr) return;
  // With -1 the count includes the terminator ("main" gives 5); a failed count of 0 still yields a
  // one-character buffer, so the description is an empty string.
  int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
  describe(GetCurrentThread(), wide.c_str());
}

Thread::Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;
// A thread this object still holds is joined before the other's state replaces it.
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

vantae::Result<Thread> Thread::start(const ThreadOptions& options, std::function<void()> body) {
  auto owned = std::make_unique<Start>(Start{options.name, std::move(body)});
  // A stack size of 0 passes no flag and keeps the default stack; a nonzero size is taken as a
  // reservation.
  HANDLE handle =
      CreateThread(nullptr, options.stack_size, run_body, owned.get(),
                   options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == nullptr) {
    return tl::unexpected(vantae::Error::from_os_error(static_cast<int>(GetLastError())));
  }
  // Only on success: on failure `owned` still frees the Start, since run_body never runs.
  owned.release();  // the thread owns it now
  Thread thread;
  thread.state_ = std::make_unique<State>(State{handle});
  return thread;
}

vantae::Result<void> Thread::join() {
  if (!state_) return vantae::fail("the thread was joined or detached before");
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_.reset();
  return {};
}

// Closes the handle without waiting; the thread runs on and still frees its own Start.
void Thread::detach() {
  if (!state_) return;
  CloseHandle(state_->handle);
  state_.reset();
}

std::string current_thread_name() { return name_of_this_thread; }

}  // namespace platform
