#pragma once

// State of the GTK backend shared by its files: its windows, which answer the core's
// questions with GTK calls (builtins_gtk.cpp), and the run that holds them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell_core.h"

namespace shell {

struct ShellBackend;

/// One window of the application and its web view; both null once the window is destroyed.
struct ShellWindow : PageWindow {
  /// A primary-button press on the web view that has not been released yet.
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };

  ShellBackend* backend = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  bool load_failed_once = false;
  std::optional<Press> press;
  /// Messages for the page not handed over yet: comma-separated JSON values.
  mutable std::string outbox;

  [[nodiscard]] bool is_open() const override { return widget != nullptr; }
  [[nodiscard]] bool has_view() const override { return view != nullptr; }
  vantae::Result<void> post_to_page(const std::string& json) const override;
  vantae::Result<void> minimize() override;
  vantae::Result<void> post_close() override;

  std::string title() override;
  bool prefers_dark() override;
  Size inner_size() override;
  Size outer_size() override;
  Point inner_position() override;
  Point outer_position() override;
  std::optional<MonitorInfo> current_monitor() override;
  std::optional<MonitorInfo> primary_monitor() override;
  std::vector<std::optional<MonitorInfo>> available_monitors() override;
  int scale_factor() override;
  vantae::Result<Point> cursor_position() override;
  bool is_maximized() override;
  bool is_minimized() override;
  bool is_fullscreen() override;
  bool is_focused() override;
  bool is_visible() override;
  bool is_decorated() override;
  bool is_resizable() override;
  void toggle_maximize() override;
  vantae::Result<void> start_dragging() override;
  void set_outer_size(int width, int height) override;
  void set_outer_position(int x, int y) override;
};

/// Everything that lives for one run of the event loop. Used on the main thread only.
struct ShellBackend : ShellCore {
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows;
};

}  // namespace shell
