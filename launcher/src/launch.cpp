/*
 * Starts the configured game programs and reveals the settings file. `play`, `test_center` and
 * `settings_app` each reload the settings through `launch_configured`, which picks one path member
 * by member pointer. That path goes to `launch_program`, which checks that it exists, starts the
 * program detached in the program's own folder and answers true. `open_config` resolves the
 * settings path and creates the folder and a "{}" file only when nothing exists there, then asks
 * the file manager to show it.
 */
#include "launch.h"

#include <filesystem>
#include <string>

#include "config.h"
#include "platform/file_manager.h"
#include "platform/files.h"
#include "platform/process.h"
#include "vantae/path_utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

using LauncherConfigMember = std::string LauncherConfig::*;

vantae::Result<bool> launch_configured(LauncherConfigMember member, const std::string& label) {
  auto config = load_config();
  // A failed load is passed on unchanged, with no label added.
  if (!config) return tl::unexpected(config.error());
  return launch_program((*config).*member, label);
}

// Writes "{}" as the whole file, creating or truncating it. The settings file lies in the
// player's own folder, so a link there is one they made: the file it names is written.
vantae::Result<void> write_empty_object(const fs::path& file) {
  auto opened =
      platform::File::open(file, platform::OpenMode::kTruncate, platform::FinalLink::kFollow);
  if (!opened) return vantae::fail(std::move(opened.error()));
  // A failed write returns at once, before close is attempted.
  if (auto written = opened->write("{}"); !written) return written;
  return opened->close();
}

}  // namespace

std::string working_folder_of(const std::string& program) {
  fs::path parent = vantae::path_from_utf8(program).parent_path();
  // For example, "/g/QelVantae" gives "/g", while a bare "QelVantae.exe" has an empty parent and
  // gives ".".
  return parent.empty() ? std::string(".") : vantae::path_to_utf8(parent);
}

vantae::Result<bool> launch_program(const std::string& path, const std::string& label) {
  // The existence check comes before the start, so a missing program gets the labelled message,
  // e.g. "Game executable not found: /g/x".
  if (!platform::path_exists(vantae::path_from_utf8(path)))
    return vantae::fail(label + " executable not found: " + path);
  platform::ProcessOptions options;
  options.program = path;
  options.working_dir = working_folder_of(path);
  options.no_window = true;
  auto process = platform::Process::start(options);
  if (!process) return vantae::fail(vantae::error_to_string(process.error()));
  // Detaching lets the child run on without the launcher waiting for it.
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
  if (!platform::path_exists(*file)) {
    // A bare relative file name has no parent, so there is no folder to create.
    if (file->has_parent_path()) {
      if (auto created = platform::create_folders(file->parent_path()); !created) return created;
    }
    auto written = write_empty_object(*file);
    if (!written) return written;
  }
  // The file manager is opened whether the file already existed or was just created; an existing
  // file is never written.
  auto shown = platform::show_in_file_manager(path_to_string(*file));
  if (!shown) return vantae::fail(vantae::error_to_string(shown.error()));
  return {};
}

}  // namespace launcher
