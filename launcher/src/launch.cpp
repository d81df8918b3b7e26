#include "launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "config.h"
#include "platform/file_manager.h"
#include "platform/process.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

using LauncherConfigMember = std::string LauncherConfig::*;

vantae::Result<bool> launch_configured(LauncherConfigMember member, const std::string& label) {
  auto config = load_config();
  if (!config) return tl::unexpected(config.error());
  return launch_program((*config).*member, label);
}

// Writes "{}" as the whole file, creating or truncating it.
vantae::Result<void> write_empty_object(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return vantae::fail(vantae::Error::from_errno(errno));
  constexpr char kText[] = "{}";
  ssize_t written = ::write(fd, kText, 2);
  int write_errno = errno;
  int close_rc = ::close(fd);
  if (written != 2) return vantae::fail(vantae::Error::from_errno(written < 0 ? write_errno : EIO));
  if (close_rc != 0) return vantae::fail(vantae::Error::from_errno(errno));
  return {};
}

}  // namespace

std::string working_folder_of(const std::string& program) {
  fs::path parent = fs::path(program).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

vantae::Result<bool> launch_program(const std::string& path, const std::string& label) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    return vantae::fail(label + " executable not found: " + path);
  }
  platform::ProcessOptions options;
  options.program = path;
  options.working_dir = working_folder_of(path);
  options.no_window = true;
  auto process = platform::Process::start(options);
  if (!process) return vantae::fail(vantae::error_to_string(process.error()));
  process->detach();
  return true;
}

vantae::Result<bool> play() { return launch_configured(&LauncherConfig::game_exe, "Game"); }

vantae::Result<bool> test_center() {
  return launch_configured(&LauncherConfig::test_center_exe, "Test Center");
}

vantae::Result<bool> settings_app() {
  return launch_configured(&LauncherConfig::settings_exe, "Settings");
}

vantae::Result<void> open_config() {
  auto file = config_file_path();
  if (!file) return tl::unexpected(file.error());
  std::error_code ec;
  auto status = fs::status(*file, ec);
  if (ec || !fs::exists(status)) {
    if (file->has_parent_path()) {
      fs::create_directories(file->parent_path(), ec);
      if (ec) return vantae::fail(vantae::Error::from_errno(ec.value()));
    }
    auto written = write_empty_object(*file);
    if (!written) return written;
  }
  auto shown = platform::show_in_file_manager(path_to_string(*file));
  if (!shown) return vantae::fail(vantae::error_to_string(shown.error()));
  return {};
}

}  // namespace launcher
