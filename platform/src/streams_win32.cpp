#include "windows_api.h"

#include <algorithm>
#include <string>

#include "platform/streams.h"
#include "win32_text.h"

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool is_open(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

vantae::Error os_error(DWORD code) { return vantae::Error::from_os_error(static_cast<int>(code)); }

// A console shows bytes in its output code page; UTF-16 text shows every character the same
// whatever that page is.
vantae::Result<void> write_console(HANDLE console, DWORD mode, std::string_view bytes) {
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    // For the colours of the help text. Best effort: older consoles show the escapes as text.
    ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  const std::wstring text = to_wide(bytes);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16 * 1024));
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest.data(), chunk, &written, nullptr)) {
      return vantae::fail(os_error(::GetLastError()));
    }
    if (written == 0) return vantae::fail("failed to write whole buffer");
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

// Nothing to do: a write to a pipe whose reader went away fails with ERROR_NO_DATA or
// ERROR_BROKEN_PIPE, and no signal ends the process.
void ignore_broken_pipe_signal() {}

void open_missing_standard_streams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (is_open(::GetStdHandle(which))) continue;
    const HANDLE null_device =
        ::CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null_device);
  }
}

OutputStream OutputStream::standard(StandardStream stream) {
  DWORD which = STD_ERROR_HANDLE;
  switch (stream) {
    case StandardStream::kInput:
      which = STD_INPUT_HANDLE;
      break;
    case StandardStream::kOutput:
      which = STD_OUTPUT_HANDLE;
      break;
    case StandardStream::kError:
      break;
  }
  return OutputStream(reinterpret_cast<std::intptr_t>(::GetStdHandle(which)));
}

vantae::Result<Written> OutputStream::write(std::string_view bytes) const {
  const HANDLE handle = handle_of(handle_);
  if (!is_open(handle)) return Written::kNotOpen;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    auto written = write_console(handle, mode, bytes);
    if (!written) return vantae::fail(std::move(written.error()));
    return Written::kAll;
  }
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      const DWORD code = ::GetLastError();
      // A handle that was closed, like a descriptor that was never opened, drops the text.
      if (code == ERROR_INVALID_HANDLE) return Written::kNotOpen;
      // A reader that went away is ERROR_NO_DATA (pipe closing) or ERROR_BROKEN_PIPE.
      return vantae::fail(os_error(code));
    }
    if (written == 0) return vantae::fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return Written::kAll;
}

void OutputStream::write_best_effort(std::string_view bytes) const { (void)write(bytes); }

bool OutputStream::is_terminal() const {
  DWORD mode = 0;
  return is_open(handle_of(handle_)) && ::GetConsoleMode(handle_of(handle_), &mode) != 0;
}

}  // namespace platform
