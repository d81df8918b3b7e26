#pragma once

// Helpers for driving programs on a private X server: Xvfb on a free display, window lookup, real
// pointer input through xdotool, screenshots.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace vantae::testing {

/// An Xvfb server on a display that was free; ended (SIGTERM, then SIGKILL) when dropped.
class Xvfb {
 public:
  /// Starts Xvfb with one 1280 x 800 screen; nullptr when it did not come up within 15 s.
  static std::unique_ptr<Xvfb> start();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  /// ":N".
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

/// A top-level window as the X server sees it.
struct WindowInfo {
  std::string id;  ///< "0x…"
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

/// A connection of the test's own to a display, for what a tool started per call is too slow to
/// see: the moment a window becomes viewable, and single pixels of the screen.
class ScreenReader {
 public:
  /// Connects to `display`; nullptr when that fails.
  static std::unique_ptr<ScreenReader> open(const std::string& display);
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  ~ScreenReader();

  /// Polls every 2 ms until a window titled exactly `title` is viewable, up to `timeout`.
  std::optional<WindowInfo> wait_viewable(const std::string& title,
                                          std::chrono::milliseconds timeout);
  /// The screen's colour at (x, y) as 0xRRGGBB, or nullopt when it cannot be read.
  std::optional<std::uint32_t> pixel(int x, int y);

 private:
  explicit ScreenReader(void* display) : display_(display) {}
  void* display_;  // Display*; Xlib stays out of this header
};

/// The mapped window titled exactly `title` on `display`, waiting up to `timeout` for it.
std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds timeout);

/// Runs an X client (xdotool, xprop, import ...) against `display`.
RunResult run_x(const std::string& display, const std::vector<std::string>& argv);

/// A primary-button click at screen position (x, y).
void click(const std::string& display, int x, int y);

/// Presses the primary button at (x0, y0), moves in steps to (x1, y1) and releases there.
void drag(const std::string& display, int x0, int y0, int x1, int y1);

/// Saves the whole screen as a PNG; false when `import` failed.
bool screenshot(const std::string& display, const std::filesystem::path& file);

/// The pids of the processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

/// Whether `pid` exists and has not ended (a zombie counts as ended).
bool process_alive(pid_t pid);

/// Polls `condition` every 50 ms until it holds or `timeout` passes; returns its last answer.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vantae::testing
