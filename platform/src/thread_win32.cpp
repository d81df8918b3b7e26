#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>

#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "platform/thread.h"
#include "win32_text.h"

namespace platform {

struct Thread::State {
  HANDLE handle = nullptr;
};

namespace {

// Thread names came with Windows 10 1607; older systems (and some Wine versions) lack the calls,
// so they are looked up once at run time and names are then best effort.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

struct NameCalls {
  SetDescription set = nullptr;
  GetDescription get = nullptr;
};

const NameCalls& name_calls() {
  static const NameCalls calls = [] {
    NameCalls found;
    if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
      // Through void(*)(), which any function pointer converts to and from.
      found.set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
      found.get = reinterpret_cast<GetDescription>(
          reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetThreadDescription")));
    }
    return found;
  }();
  return calls;
}

struct StartData {
  std::string name;
  std::function<void()> body;
};

unsigned __stdcall thread_entry(void* arg) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(arg));
  if (!data->name.empty()) set_current_thread_name(data->name);
  data->body();
  return 0;
}

vantae::Error last_error() {
  return vantae::Error::from_os_error(static_cast<int>(::GetLastError()));
}

}  // namespace

vantae::Result<Thread> Thread::start(const ThreadOptions& options, std::function<void()> body) {
  auto data = std::make_unique<StartData>(StartData{options.name, std::move(body)});
  // The size reserves the stack's address space; the system commits pages as the stack grows.
  const unsigned stack = static_cast<unsigned>(options.stack_size);
  const uintptr_t handle =
      ::_beginthreadex(nullptr, stack, thread_entry, data.get(),
                       stack != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) {
    // _beginthreadex leaves the system's code in _doserrno.
    return vantae::fail(vantae::Error::from_os_error(static_cast<int>(_doserrno)));
  }
  data.release();  // owned by the new thread now
  Thread thread;
  thread.state_ = std::make_unique<State>(State{reinterpret_cast<HANDLE>(handle)});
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
  if (!state_) return vantae::fail(vantae::Error::from_os_error(ERROR_INVALID_HANDLE));
  std::unique_ptr<State> state = std::move(state_);
  const DWORD waited = ::WaitForSingleObject(state->handle, INFINITE);
  auto result = waited == WAIT_OBJECT_0 ? vantae::Result<void>() : vantae::fail(last_error());
  ::CloseHandle(state->handle);
  return result;
}

void Thread::detach() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  ::CloseHandle(state->handle);
}

// Windows keeps a thread's whole name; nothing is cut.
void set_current_thread_name(const std::string& name) {
  if (const auto set = name_calls().set) set(::GetCurrentThread(), to_wide(name).c_str());
}

std::string current_thread_name() {
  const auto get = name_calls().get;
  if (get == nullptr) return {};
  wchar_t* text = nullptr;
  if (FAILED(get(::GetCurrentThread(), &text)) || text == nullptr) return {};
  std::string name = from_wide(text);
  ::LocalFree(text);
  return name;
}

unsigned processor_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace platform
