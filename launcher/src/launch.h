#pragma once

// Starting the game's programs for the user, and showing the settings file.

#include <string>

#include "vantae/error.h"

namespace launcher {

/// The folder a child program starts in: the folder that holds `program`, or "." when its path
/// names none.
std::string working_folder_of(const std::string& program);

/// Starts the program at `path` with no arguments, the null device as its three streams and
/// its own folder as working folder, and lets it go. Fails with "{label} executable not
/// found: {path}" when the path does not exist, else with the system's message when the
/// program cannot be started. Answers true.
vantae::Result<bool> launch_program(const std::string& path, const std::string& label);

/// The body of `play`: loads the settings and starts `gameExe` ("Game").
vantae::Result<bool> play();
/// The body of `test_center`: loads the settings and starts `testCenterExe` ("Test Center").
vantae::Result<bool> test_center();
/// The body of `settings_app`: loads the settings and starts `settingsExe` ("Settings").
vantae::Result<bool> settings_app();

/// Shows the settings file in the file manager, first creating it (with its folders) as the
/// two characters "{}" when it does not exist. An existing file is never touched.
vantae::Result<void> open_config();

}  // namespace launcher
