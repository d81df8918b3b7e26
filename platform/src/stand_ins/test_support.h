#pragma once

// What the Windows process tests share: where the stand-in programs are, and an environment
// variable set for one test.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "vantae/path_utf8.h"

namespace platform::testing {

/// `path` as UTF-8 text.
inline std::string utf8(const std::filesystem::path& path) { return vantae::path_to_utf8(path); }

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
      : name_(name), old_(environment_variable(name)) {
    (void)set_environment_variable(name_, value);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { (void)set_environment_variable(name_, old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace platform::testing
