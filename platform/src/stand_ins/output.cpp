// Test stand-in: `output CODE OUT ERR` reads its standard input to the end, writes OUT to
// standard output and ERR to standard error, and exits with CODE (a 32-bit number, decimal or
// 0x hex). It exits with 98 when standard input cannot be read to a clean end and with 99 when
// a write fails, so that a stream that is not really there shows.

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "vantae/utf8.h"

namespace {

bool write_all(DWORD stream, const std::string& text) {
  DWORD written = 0;
  return WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) &&
         written == text.size();
}

bool read_to_end(HANDLE h) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) return true;
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 4) return 97;
  const auto code = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 0));
  if (!read_to_end(GetStdHandle(STD_INPUT_HANDLE))) return 98;
  if (!write_all(STD_OUTPUT_HANDLE, vantae::from_wide(argv[2]))) return 99;
  if (!write_all(STD_ERROR_HANDLE, vantae::from_wide(argv[3]))) return 99;
  ExitProcess(code);
}
