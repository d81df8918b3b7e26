/*
 * Turns app capabilities into a per-window collection of granted built-in command names. The
 * permission named "default" expands into a fixed list of read-only queries, maximize toggling,
 * web view and event commands. Every other permission name is taken verbatim.
 */
#include <string>
#include <vector>

#include "shell/descriptor.h"

namespace shell {

// Builds a fresh vector on each call, which lets resolve_permissions move its strings out.
std::vector<std::string> default_permission_set() {
  return {
      // The application.
      "app.version",
      "app.name",
      "app.identifier",
      "app.shell_version",
      "app.bundle_type",
      "app.supports_multiple_windows",
      // Windows: read-only queries.
      "window.title",
      "window.theme",
      "window.inner_size",
      "window.outer_size",
      "window.inner_position",
      "window.outer_position",
      "window.current_monitor",
      "window.primary_monitor",
      "window.available_monitors",
      "window.scale_factor",
      "window.cursor_position",
      "window.is_maximized",
      "window.is_minimized",
      "window.is_fullscreen",
      "window.is_focused",
      "window.is_visible",
      "window.is_decorated",
      "window.is_resizable",
      "window.is_maximizable",
      "window.is_minimizable",
      "window.is_closable",
      // The one window change the default set allows.
      "window.toggle_maximize",
      // Web views.
      "webview.list",
      "webview.position",
      "webview.size",
      "webview.toggle_devtools",
      // Listeners and events.
      "event.listen",
      "event.unlisten",
      "event.emit",
  };
}

std::vector<ResolvedPermissions> resolve_permissions(const std::vector<Capability>& capabilities) {
  std::vector<ResolvedPermissions> resolved;
  for (const Capability& capability : capabilities) {
    for (const std::string& window : capability.windows) {
      ResolvedPermissions* entry = nullptr;
      // Linear search by window name, so a window named by several capabilities collects all their
      // permissions in its one entry.
      for (ResolvedPermissions& existing : resolved) {
        if (existing.window == window) entry = &existing;
      }
      // Entries appear in the order windows are first named. A window whose capability lists no
      // permissions still gets an entry with no commands.
      if (entry == nullptr) entry = &resolved.emplace_back(ResolvedPermissions{window, {}});
      for (const std::string& permission : capability.permissions) {
        if (permission == "default") {
          for (std::string& command : default_permission_set()) {
            entry->commands.insert(std::move(command));
          }
        } else {
          entry->commands.insert(permission);
        }
      }
    }
  }
  return resolved;
}

}  // namespace shell
