// Test stand-in: `sleep SECONDS` waits that long, then exits with 0.

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cwchar>

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 2) return 97;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) * 1000);
  return 0;
}
