#include <windows.h>

#include <string>

#include "vantae/error.h"
#include "vantae/utf8.h"

namespace vantae {

std::string os_error_text(int code) {
  // The system's own text for a system error code, in UTF-8. FormatMessage ends it with a line
  // break, which the report's layout does not want.
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = utf16_to_utf8(std::u16string(text, text + length));
  }
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace vantae
