#pragma once

// The application descriptor: everything the shell needs to create the application and its
// windows. It is plain data, built once before the event loop starts and read-only afterwards.
//
// What the page sees of the shell:
//   - the global script API object `window.__VANTAE_SHELL__`, installed before any page script
//     runs, with three functions:
//       invoke(command, args)  -> Promise; `args` is one object of named arguments (or a
//                                 Uint8Array / ArrayBuffer for a raw-bytes call); resolves with
//                                 the JSON answer, rejects with the command's error value (a
//                                 plain string for the launcher's commands)
//       listen(event, handler) -> Promise of a function that removes the listener; `handler`
//                                 gets one record {event, id, payload} for every emit
//       emit(event, payload)   -> Promise; broadcasts to every page
//     The shell's own built-in commands are called through `invoke` with names that begin with
//     "shell:" (kBuiltinPrefix); each needs a grant from the window's capability.
//   - the drag-region marker attribute `data-vantae-drag-region` (kDragRegionAttribute): a
//     primary-button press directly on an element that carries it (not on a child, not on a
//     button) starts moving the window; a double press asks for the maximise toggle.
//   - the page's files on the origin "vantae://localhost" (kAssetScheme, kAssetHost).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

/// Name of the global script API object the shell installs in every page.
inline constexpr std::string_view kGlobalApiName = "__VANTAE_SHELL__";
/// The drag-region marker attribute, present without a value.
inline constexpr std::string_view kDragRegionAttribute = "data-vantae-drag-region";
/// Command names with this prefix are the shell's own built-in commands.
inline constexpr std::string_view kBuiltinPrefix = "shell:";
/// The URI scheme and host under which the embedded assets are served.
inline constexpr std::string_view kAssetScheme = "vantae";
inline constexpr std::string_view kAssetHost = "localhost";

/// Who the application is.
struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

/// A width and a height in logical pixels.
struct Size {
  int width = 0;
  int height = 0;
};

/// An opaque colour, 8 bits a channel.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

/// One window the shell creates at start-up. Every member not set keeps the shell's default.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  ///< an embedded asset path, relative to the origin's root
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  bool resizable = true;
  bool decorations = true;  ///< system frame and title bar
  bool center = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;      ///< focused at start
  bool focusable = true;  ///< can take focus
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool drag_drop_enabled = true;  ///< the shell's own handling of dropped files
  bool zoom_hotkeys_enabled = false;
  /// What the window and its web view show where the page has not painted (yet); none: the
  /// web view's default, white.
  std::optional<Color> background_color;
};

/// Page security settings.
struct SecurityConfig {
  std::optional<std::string> content_security_policy;  ///< none: no policy header is sent
  bool isolation = false;                              ///< no isolation layer
  bool global_api = true;                              ///< install kGlobalApiName in every page
};

/// A grant of shell permissions to some windows, as written in the descriptor. Permission
/// names are built-in command names without kBuiltinPrefix ("window.start_dragging") or the
/// name of a set ("default").
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

/// The built-in commands a window may call, after the capability's sets were expanded.
struct ResolvedPermissions {
  std::string window;
  std::set<std::string, std::less<>> commands;  ///< without kBuiltinPrefix
};

/// One page file compiled into the program: its path from the origin's root ("/index.html")
/// and its bytes, brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

/// Raw 8-bit RGBA pixels, rows top to bottom, no padding.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

/// The table of compiled-in page files (sorted by path) and the decoded window icon.
struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  std::optional<Icon> icon;

  /// The file stored under `path` ("/index.html"), or null.
  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const {
    for (const EmbeddedAsset& file : files) {
      if (file.path == path) return &file;
    }
    return nullptr;
  }
};

/// The complete application descriptor.
struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::vector<Capability> capabilities;
  std::vector<ResolvedPermissions> permissions;  ///< one entry per window that has grants
  std::optional<Icon> icon;                      ///< the window icon
  EmbeddedAssets assets;
  /// Where the web view keeps its own data (cache, storage). The WebView2 engine makes it before
  /// its web view starts (its own default is a folder beside the program); the WebKitGTK engine
  /// keeps WebKit's default in the user's data folders. None: each engine's default.
  std::optional<std::filesystem::path> web_view_data_folder;

  /// Whether window `window` may call built-in command `command` (without kBuiltinPrefix).
  [[nodiscard]] bool allows(std::string_view window, std::string_view command) const {
    for (const ResolvedPermissions& grant : permissions) {
      if (grant.window == window && grant.commands.find(command) != grant.commands.end()) {
        return true;
      }
    }
    return false;
  }
};

/// The built-in commands that the permission set "default" grants: read-only queries about the
/// application, windows and web views; listeners and events; the developer-tools toggle; the
/// window's maximise toggle.
std::vector<std::string> default_permission_set();

/// Expands the sets named in `capabilities` into one entry per window.
std::vector<ResolvedPermissions> resolve_permissions(const std::vector<Capability>& capabilities);

}  // namespace shell
