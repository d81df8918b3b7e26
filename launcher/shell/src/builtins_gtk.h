#pragma once

// State of the GTK backend shared by its files, and the shell's built-in commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/command_queue.h"
#include "shell/shell.h"

namespace shell {

struct ShellBackend;

/// One window of the application and its web view; both null once the window is destroyed.
struct ShellWindow {
  /// A primary-button press on the web view that has not been released yet.
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };

  WindowConfig config;
  ShellBackend* backend = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  bool load_failed_once = false;
  std::optional<Press> press;
};

/// Everything that lives for one run of the event loop. Used on the main thread only.
struct ShellBackend {
  const AppContext* context = nullptr;
  const Builder* builder = nullptr;
  std::shared_ptr<AppHandle> app;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  /// Runs the handler's calls that are not placed on the event loop. Never dropped once the
  /// event loop runs: the process ends without waiting for it.
  std::unique_ptr<CommandQueue> commands;
};

/// Runs built-in command `name` (without the prefix) for `window` with `args`, after checking
/// that the window's capability grants it, and answers through `responder`.
void run_builtin(ShellWindow& window, std::string_view name, const Json& args,
                 Responder& responder);

/// Hands a JSON array of [event name, payload] pairs to every page.
void deliver_events(ShellBackend& backend, const std::string& events_json);

/// Posts a close request for `window` to the event loop.
vantae::Result<void> post_close(ShellWindow& window);

}  // namespace shell
