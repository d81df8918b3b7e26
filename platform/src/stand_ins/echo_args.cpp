// Test stand-in: reports how it was started, as one JSON object in UTF-8:
//   {"argv":[...],"command_line":"...","cwd":"...","env":"..." or null}
// `argv` is the system's own splitting of the command line, `env` the value of VANTAE_STAND_IN_ENV.
// The report goes to standard output, or, when VANTAE_STAND_IN_RECORD names a file, into that
// file, which appears whole (written beside it, then renamed).

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "vantae/utf8.h"

namespace {

std::string json_text(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::wstring variable(const wchar_t* name, bool& found) {
  wchar_t buffer[32768];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  found = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(buffer, n < 32768 ? n : 0);
}

bool write_all(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  int count = 0;
  wchar_t** items = CommandLineToArgvW(line, &count);
  std::string report = "{\"argv\":[";
  for (int i = 0; items != nullptr && i < count; ++i) {
    if (i > 0) report += ",";
    report += json_text(vantae::from_wide(items[i]));
  }
  wchar_t cwd[MAX_PATH * 4];
  const DWORD cwd_length = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  bool has_env = false;
  const std::wstring env = variable(L"VANTAE_STAND_IN_ENV", has_env);
  report +=
      "],\"command_line\":" + json_text(vantae::from_wide(line)) +
      ",\"cwd\":" + json_text(cwd_length > 0 ? vantae::from_wide(cwd) : std::string()) +
      ",\"env\":" + (has_env ? json_text(vantae::from_wide(env.c_str())) : std::string("null")) +
      "}\n";

  bool has_record = false;
  const std::wstring record = variable(L"VANTAE_STAND_IN_RECORD", has_record);
  if (!has_record) return write_all(GetStdHandle(STD_OUTPUT_HANDLE), report) ? 0 : 1;
  const std::wstring partial = record + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const bool written = write_all(file, report);
  CloseHandle(file);
  if (!written) return 1;
  return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
