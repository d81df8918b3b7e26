#pragma once

// What the launcher tests share: paths of the built programs and the environment under which a
// shell program runs on the test's X server.

#include <filesystem>
#include <string>

#include "child_process.h"

namespace vantae::testing {

/// The environment of a shell program on `display` whose settings folder base is `config_home`.
inline EnvChanges shell_environment(const std::string& display,
                                    const std::filesystem::path& config_home) {
  return {
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"GDK_BACKEND", "x11"},
      {"XDG_CONFIG_HOME", config_home.string()},
      {"LOCALAPPDATA", config_home.string()},
      // GTK's and WebKit's own allocations are not ours to account for.
      {"ASAN_OPTIONS", "detect_leaks=0"},
      // Xvfb has no GPU: software rendering without the compositor.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"NO_AT_BRIDGE", "1"},
  };
}

/// Where tests keep screenshots and logs worth looking at after a run.
inline std::filesystem::path artifact_dir() {
  return std::filesystem::path(VANTAE_BINARY_DIR) / "artifacts" / "launcher";
}

}  // namespace vantae::testing
