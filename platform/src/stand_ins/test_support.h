#pragma once

// What the Windows process tests share: where the stand-in programs are, and an environment
// variable set for one test.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::testing {

/// `path` as UTF-8 text.
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// UTF-8 `text` as a path.
inline std::filesystem::path path_of(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// The folder of the running test program, where the build puts the stand-ins.
inline std::filesystem::path own_folder() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return std::filesystem::path(path).parent_path();
}

/// The full path of the stand-in program `name` ("echo-args", "output", "sleep").
inline std::string stand_in(const std::string& name) {
  return utf8(own_folder() / ("vantae-stand-in-" + name + ".exe"));
}

/// Sets an environment variable of this process (UTF-8) until dropped, then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const std::string& name, const std::string& value)
      : name_(path_of(name).wstring()) {
    std::wstring old(32768, L'\0');
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableW(name_.c_str(), old.data(), 32768);
    if (n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      old.resize(n);
      old_ = old;
    }
    ::SetEnvironmentVariableW(name_.c_str(), path_of(value).wstring().c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace platform::testing
