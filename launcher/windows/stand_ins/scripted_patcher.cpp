// Test stand-in for the patcher: the launcher starts it with the patcher's fixed arguments, so
// it takes what to do from the file "{its own path}.script", one step a line:
//   out TEXT   writes TEXT to standard output
//   err TEXT   writes TEXT to standard error
//   touch PATH creates the (UTF-8) file PATH, empty
//   cwd        writes the current folder (UTF-8) and "\n" to standard output
//   exit CODE  ends with exit code CODE
// TEXT is C-escaped (\n \r \t \\ \xHH) so that any bytes, line ends included, can be written;
// each write goes straight to the stream's handle, with no buffer in between. Without an exit
// step it ends with 0 after the last line. It exits with 97 when the script cannot be read or
// has a bad line and with 99 when a write fails, so that a fault in the test setup shows.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vantae/utf8.h"

namespace {

constexpr UINT kBadScript = 97;
constexpr UINT kWriteFailed = 99;

bool read_file(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  CloseHandle(h);
  return ok;
}

bool write_all(DWORD stream, const std::string& bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(stream), at, static_cast<DWORD>(left), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
    left -= written;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::string script;
  if (self.empty() || !read_file(self + L".script", script)) return kBadScript;

  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    const std::string_view line(script.data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

    if (verb == "out" || verb == "err") {
      std::string bytes;
      if (!unescape(rest, bytes)) return kBadScript;
      if (!write_all(verb == "out" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, bytes)) {
        return kWriteFailed;
      }
    } else if (verb == "touch") {
      HANDLE h = CreateFileW(vantae::to_wide(rest).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return kBadScript;
      CloseHandle(h);
    } else if (verb == "cwd") {
      std::wstring folder(32768, L'\0');
      folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
      if (!write_all(STD_OUTPUT_HANDLE, vantae::from_wide(folder) + "\n")) return kWriteFailed;
    } else if (verb == "exit") {
      ExitProcess(static_cast<UINT>(std::strtoul(std::string(rest).c_str(), nullptr, 0)));
    } else {
      return kBadScript;
    }
  }
  return 0;
}
