/*
 * Builds the launcher's fixed application descriptor. It sets the identity from the header
 * constants and one non-resizable, frameless 752 by 399 window labelled "main" that loads
 * index.html and shows the page background until first paint. It also sets the security switches
 * and a single capability granting that window the default set plus window.start_dragging. The
 * permissions are resolved only after the capability list is filled, and the given assets and
 * their icon are stored last.
 */
#include "launcher_descriptor.h"

namespace launcher {

shell::AppContext build_app_context(const shell::EmbeddedAssets& assets) {
  shell::AppContext context;
  context.identity = {kProductName, kVersion, kIdentifier};

  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "QEL Vantae";
  window.inner_size = {752, 399};
  // The minimum equals the initial size and resizable is false, so the window stays at 752 by 399.
  window.min_inner_size = shell::Size{752, 399};
  window.max_inner_size = std::nullopt;
  window.resizable = false;
  window.decorations = false;
  window.center = false;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.visible = true;
  window.focus = true;
  window.focusable = true;
  window.fullscreen = false;
  window.maximized = false;
  window.transparent = false;
  window.shadow = true;
  window.always_on_top = false;
  window.always_on_bottom = false;
  window.skip_taskbar = false;
  window.content_protected = false;
  window.visible_on_all_workspaces = false;
  window.drag_drop_enabled = true;
  window.zoom_hotkeys_enabled = false;
  // The page's own background (styles.css, body), so that nothing white shows before the
  // page's first paint.
  window.background_color = kPageBackground;
  context.windows.push_back(std::move(window));

  context.security.content_security_policy = std::nullopt;
  context.security.isolation = false;
  context.security.global_api = true;

  context.capabilities.push_back(shell::Capability{
      .identifier = "main-capability",
      .windows = {"main"},
      .permissions = {"default", "window.start_dragging"},
  });
  // This must follow the push above: the permissions are resolved from the capabilities as they
  // stand at this point.
  context.permissions = shell::resolve_permissions(context.capabilities);

  context.icon = assets.icon;
  context.assets = assets;
  return context;
}

}  // namespace launcher
