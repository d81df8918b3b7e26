#pragma once

// Showing a file to the user in the desktop's file manager.

#include <string>

#include "vantae/error.h"

namespace platform {

/// Opens a file manager window on the folder of `path` with the file selected, where the
/// desktop can select it, else on its folder. Returns once the request is started; fails
/// only when no file manager could be started at all.
vantae::Result<void> show_in_file_manager(const std::string& path);

}  // namespace platform
