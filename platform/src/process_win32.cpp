#include <windows.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "vantae/utf8.h"
#include "windows_command_line.h"

namespace platform {

namespace {

using vantae::Error;
using vantae::Result;

tl::unexpected<Error> last_error() {
  return vantae::fail(Error::from_os_error(static_cast<int>(::GetLastError())));
}

tl::unexpected<Error> os_error(DWORD code) {
  return vantae::fail(Error::from_os_error(static_cast<int>(code)));
}

// A handle closed when dropped; empty holds neither null nor INVALID_HANDLE_VALUE.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Text that is not UTF-8 is refused, as the system's own conversion refuses it, rather than
// started with U+FFFD in place of its bad bytes.
Result<std::wstring> to_wide(std::string_view text) {
  if (!vantae::is_valid_utf8(text)) return os_error(ERROR_NO_UNICODE_TRANSLATION);
  const std::u16string wide = vantae::utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring with_separator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder;
}

// Asks a system call that fills a buffer and answers the length it needs when the buffer is short.
template <class Fill>
std::wstring system_text(Fill fill) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(static_cast<std::size_t>(n) + 1);
  }
}

std::wstring own_folder() {
  // GetModuleFileNameW truncates silently and answers the buffer's size when it is too short.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The folders searched for a program given by name, in the order in which the system's own
// search takes them: the program's own folder, the system folder, the Windows folder, then
// PATH. The caller's working folder, which the system would also look in, is left out: a
// program planted there must not be run in place of the system's.
std::vector<std::wstring> search_folders() {
  std::vector<std::wstring> folders;
  auto add = [&](std::wstring folder) {
    if (!folder.empty()) folders.push_back(std::move(folder));
  };
  add(own_folder());
  add(system_text([](wchar_t* b, DWORD n) { return ::GetSystemDirectoryW(b, n); }));
  add(system_text([](wchar_t* b, DWORD n) { return ::GetWindowsDirectoryW(b, n); }));
  const std::wstring path =
      system_text([](wchar_t* b, DWORD n) { return ::GetEnvironmentVariableW(L"PATH", b, n); });
  std::size_t begin = 0;
  while (begin <= path.size()) {
    auto end = path.find(L';', begin);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(begin, end - begin);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    add(std::move(entry));
    begin = end + 1;
  }
  return folders;
}

bool has_folder_part(std::string_view program) {
  return program.find_first_of("\\/") != std::string_view::npos ||
         (program.size() >= 2 && program[1] == ':');
}

// The file to run: a bare name found by the search (".exe" added when it has no extension, as
// the system does), anything else taken as a path from the caller's working folder.
Result<std::wstring> application_path(const ProcessOptions& options) {
  auto program = to_wide(options.program);
  if (!program) return tl::unexpected(program.error());
  if (options.lookup == ProgramLookup::kSearchPath && !has_folder_part(options.program)) {
    std::wstring name = *program;
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    for (const auto& folder : search_folders()) {
      std::wstring candidate = with_separator(folder) + name;
      if (is_file(candidate)) return candidate;
    }
    return os_error(ERROR_FILE_NOT_FOUND);
  }
  std::wstring full = system_text(
      [&](wchar_t* b, DWORD n) { return ::GetFullPathNameW(program->c_str(), n, b, nullptr); });
  if (full.empty()) return last_error();
  return full;
}

// Standard streams are handed over as inheritable handles named in the start's handle list, so
// the child inherits these three and nothing else, whatever else in this process is inheritable.
Result<Handle> inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  return Handle(copy);
}

Result<Handle> open_null_device(bool for_reading) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return Handle(h);
}

// A pipe whose child end alone is inheritable.
struct PipeEnds {
  Handle parent;
  Handle child;
};

Result<PipeEnds> make_pipe(bool child_reads) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return last_error();
  PipeEnds ends;
  ends.parent = Handle(child_reads ? write_end : read_end);
  ends.child = Handle(child_reads ? read_end : write_end);
  if (!::SetHandleInformation(ends.child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return last_error();
  }
  return ends;
}

class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (ready_) ::DeleteProcThreadAttributeList(get());
  }

  // `handles` must outlive the list: the system keeps a pointer to it.
  Result<void> init_handle_list(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_error();
    ready_ = true;
    if (!::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

}  // namespace

struct ReadPipe::State {
  explicit State(HANDLE h) : handle(h) {}
  Handle handle;
};

struct Process::State {
  Handle process;  // empty once released
  Handle thread;
  DWORD pid = 0;
  bool ended = false;
  std::uint32_t status = 0;
};

ReadPipe::ReadPipe() = default;

ReadPipe::ReadPipe(std::unique_ptr<State> state) : state_(std::move(state)) {}

ReadPipe::ReadPipe(ReadPipe&& other) noexcept = default;

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept = default;

ReadPipe::~ReadPipe() = default;

void ReadPipe::close() { state_.reset(); }

Result<std::size_t> ReadPipe::read(char* buffer, std::size_t size) {
  if (!state_) return os_error(ERROR_INVALID_HANDLE);
  const DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(state_->handle.get(), buffer, want, &got, nullptr)) {
    // Every writer has closed its end: the end of the stream, not a failure.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_error();
  }
  return static_cast<std::size_t>(got);
}

Result<Process> Process::start(const ProcessOptions& options) {
  if (options.program.empty()) return os_error(ERROR_FILE_NOT_FOUND);

  std::vector<std::string> argv;
  argv.reserve(options.args.size() + 1);
  argv.push_back(options.program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto line_text = windows_command_line(argv);
  if (!line_text) return os_error(ERROR_INVALID_PARAMETER);
  auto command_line = to_wide(*line_text);
  if (!command_line) return tl::unexpected(command_line.error());
  auto application = application_path(options);
  if (!application) return tl::unexpected(application.error());
  std::wstring working_dir;
  if (!options.working_dir.empty()) {
    auto wide = to_wide(options.working_dir);
    if (!wide) return tl::unexpected(wide.error());
    working_dir = std::move(*wide);
  }

  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const std::array<DWORD, 3> own_streams{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::array<Handle, 3> child_ends;
  std::array<Handle, 3> parent_ends;
  for (std::size_t i = 0; i < 3; ++i) {
    const bool child_reads = i == 0;
    switch (modes[i]) {
      case Stdio::kNull: {
        auto h = open_null_device(child_reads);
        if (!h) return tl::unexpected(h.error());
        child_ends[i] = std::move(*h);
        break;
      }
      case Stdio::kPipe: {
        auto ends = make_pipe(child_reads);
        if (!ends) return tl::unexpected(ends.error());
        child_ends[i] = std::move(ends->child);
        parent_ends[i] = std::move(ends->parent);
        break;
      }
      case Stdio::kInherit: {
        // A parent without this stream (a windowed program) hands the child none either.
        HANDLE own = ::GetStdHandle(own_streams[i]);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) break;
        auto h = inheritable_copy(own);
        if (!h) return tl::unexpected(h.error());
        child_ends[i] = std::move(*h);
        break;
      }
    }
  }

  std::vector<HANDLE> inherited;
  for (const auto& h : child_ends) {
    if (h) inherited.push_back(h.get());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].get();
  startup.StartupInfo.hStdOutput = child_ends[1].get();
  startup.StartupInfo.hStdError = child_ends[2].get();
  DWORD flags = 0;
  if (options.no_window) flags |= CREATE_NO_WINDOW;
  AttributeList attributes;
  if (!inherited.empty()) {
    auto listed = attributes.init_handle_list(inherited);
    if (!listed) return tl::unexpected(listed.error());
    startup.lpAttributeList = attributes.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  // The system may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(command_line->begin(), command_line->end());
  line.push_back(L'\0');
  if (!::CreateProcessW(application->c_str(), line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, nullptr,
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo,
                        &info)) {
    return last_error();
  }

  Process process;
  process.state_->process = Handle(info.hProcess);
  process.state_->thread = Handle(info.hThread);
  process.state_->pid = info.dwProcessId;
  // Our copies of the child's ends close with `child_ends`, so a reader sees the end of the
  // stream once the child has gone; standard input has no writer interface and reads nothing.
  parent_ends[0].reset();
  if (parent_ends[1]) {
    process.stdout_ = ReadPipe(std::make_unique<ReadPipe::State>(parent_ends[1].release()));
  }
  if (parent_ends[2]) {
    process.stderr_ = ReadPipe(std::make_unique<ReadPipe::State>(parent_ends[2].release()));
  }
  return process;
}

Process::Process() : state_(std::make_unique<State>()) {}

Process::Process(Process&& other) noexcept
    : state_(std::move(other.state_)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

Process::~Process() { release(); }

// Closing our handles is all it takes: the system keeps nothing of an ended process that no
// handle refers to, so no one has to wait for it.
void Process::release() {
  stdout_.reset();
  stderr_.reset();
  if (!state_) return;
  state_->process.reset();
  state_->thread.reset();
  state_->pid = 0;
}

void Process::detach() { release(); }

std::int64_t Process::id() const {
  return state_ && state_->process ? static_cast<std::int64_t>(state_->pid) : -1;
}

std::optional<ReadPipe> Process::take_stdout() { return std::exchange(stdout_, std::nullopt); }

std::optional<ReadPipe> Process::take_stderr() { return std::exchange(stderr_, std::nullopt); }

Result<std::optional<std::uint32_t>> Process::try_wait() {
  if (!state_ || !state_->process) return os_error(ERROR_INVALID_HANDLE);
  if (state_->ended) return state_->status;
  // Whether it has ended is the wait's answer: STILL_ACTIVE (259) is also a code that a
  // process can end with.
  switch (::WaitForSingleObject(state_->process.get(), 0)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_TIMEOUT:
      return std::optional<std::uint32_t>{};
    default:
      return last_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->process.get(), &code)) return last_error();
  state_->ended = true;
  state_->status = code;
  return state_->status;
}

Result<std::uint32_t> Process::wait() {
  if (!state_ || !state_->process) return os_error(ERROR_INVALID_HANDLE);
  if (state_->ended) return state_->status;
  if (::WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return last_error();
  }
  auto status = try_wait();
  if (!status) return tl::unexpected(status.error());
  if (!*status) return os_error(ERROR_INVALID_HANDLE);
  return **status;
}

Result<void> Process::terminate(std::uint32_t exit_code) {
  if (!state_ || !state_->process) return os_error(ERROR_INVALID_HANDLE);
  if (state_->ended) return {};
  if (::TerminateProcess(state_->process.get(), exit_code)) return {};
  const DWORD err = ::GetLastError();
  // An ended process refuses to be terminated (access denied); it counts as terminated, and its
  // own exit code stands.
  if (::WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0) return {};
  return os_error(err);
}

}  // namespace platform
