#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builtins_win32.h"
#include "page_channel.h"

namespace shell {

namespace {

constexpr char kShellVersion[] = "1.0.0";

using Builtin = std::function<vantae::Result<Json>(Win32Window&, const Json&)>;

Json size_json(LONG width, LONG height) { return {{"width", width}, {"height", height}}; }
Json position_json(LONG x, LONG y) { return {{"x", x}, {"y", y}}; }

LONG_PTR style_of(Win32Window& window) { return GetWindowLongPtrW(window.hwnd, GWL_STYLE); }

Json monitor_json(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return nullptr;
  const RECT& area = info.rcMonitor;
  return {{"name", from_wide(info.szDevice)},
          {"position", position_json(area.left, area.top)},
          {"size", size_json(area.right - area.left, area.bottom - area.top)},
          {"scaleFactor", 1}};
}

vantae::Result<Json> string_arg(const Json& args, const char* key, std::string& out) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) {
    return vantae::fail(std::string("missing text argument ") + key);
  }
  out = it->get<std::string>();
  return Json();
}

vantae::Result<Json> int_arg(const Json& args, const char* key, int& out) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_number_integer()) {
    return vantae::fail(std::string("missing whole-number argument ") + key);
  }
  out = it->get<int>();
  return Json();
}

bool primary_button_held() {
  int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

vantae::Result<Json> start_dragging(Win32Window& window, const Json&) {
  if (!primary_button_held()) return vantae::fail("no primary mouse button is held on the window");
  // The system's move loop runs inside the handling of this message; posted, it starts after
  // the call has been answered. The web view's process holds the mouse until it is released.
  ReleaseCapture();
  POINT cursor{};
  GetCursorPos(&cursor);
  PostMessageW(window.hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return Json();
}

vantae::Result<Json> toggle_maximize(Win32Window& window, const Json&) {
  // A window that cannot be resized keeps its size.
  if (!window.config.resizable || !window.config.maximizable) return Json();
  ShowWindow(window.hwnd, IsZoomed(window.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
  return Json();
}

// Every web view is made with its developer tools off (set_up_view), so there is nothing to
// show or close.
vantae::Result<Json> toggle_devtools(Win32Window&, const Json&) {
  return vantae::fail("the developer tools are not enabled in this build");
}

vantae::Result<Json> emit_event(Win32Window& window, const Json& args) {
  std::string event;
  if (auto got = string_arg(args, "event", event); !got) return got;
  Json payload = args.value("payload", Json());
  if (auto sent = window.backend->app->emit(event, payload); !sent) {
    return tl::unexpected(sent.error());
  }
  return Json();
}

vantae::Result<Json> client_size(Win32Window& w, const Json&) {
  RECT client{};
  GetClientRect(w.hwnd, &client);
  return size_json(client.right, client.bottom);
}

void set_style_bit(Win32Window& window, LONG_PTR bit, bool on) {
  LONG_PTR style = style_of(window);
  style = on ? (style | bit) : (style & ~bit);
  SetWindowLongPtrW(window.hwnd, GWL_STYLE, style);
  SetWindowPos(window.hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Whether the user's apps use the dark theme: the system's own setting, light when unset.
bool prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0;
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<Json*>(list)->push_back(monitor_json(monitor));
  return TRUE;
}

const std::vector<std::pair<std::string_view, Builtin>>& builtins() {
  static const std::vector<std::pair<std::string_view, Builtin>> table =
      {
          {"app.version",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.backend->context->identity.version);
           }},
          {"app.name",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.backend->context->identity.product_name);
           }},
          {"app.identifier",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.backend->context->identity.identifier);
           }},
          {"app.shell_version",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(kShellVersion); }},
          {"app.bundle_type",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(nullptr); }},
          {"app.supports_multiple_windows",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(true); }},
          {"app.exit",
           [](Win32Window&, const Json&) -> vantae::Result<Json> {
             PostQuitMessage(0);
             return Json();
           }},

          {"window.title",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(w.hwnd)) + 1, L'\0');
             title.resize(static_cast<std::size_t>(
                 GetWindowTextW(w.hwnd, title.data(), static_cast<int>(title.size()))));
             return Json(from_wide(title));
           }},
          {"window.theme",
           [](Win32Window&, const Json&) -> vantae::Result<Json> {
             return Json(prefers_dark() ? "dark" : "light");
           }},
          {"window.inner_size", client_size},
          {"window.outer_size",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             RECT outer{};
             GetWindowRect(w.hwnd, &outer);
             return size_json(outer.right - outer.left, outer.bottom - outer.top);
           }},
          {"window.inner_position",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             POINT origin{0, 0};
             ClientToScreen(w.hwnd, &origin);
             return position_json(origin.x, origin.y);
           }},
          {"window.outer_position",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             RECT outer{};
             GetWindowRect(w.hwnd, &outer);
             return position_json(outer.left, outer.top);
           }},
          {"window.current_monitor",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return monitor_json(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONULL));
           }},
          {"window.primary_monitor",
           [](Win32Window&, const Json&) -> vantae::Result<Json> {
             return monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
           }},
          {"window.available_monitors",
           [](Win32Window&, const Json&) -> vantae::Result<Json> {
             Json monitors = Json::array();
             EnumDisplayMonitors(nullptr, nullptr, add_monitor,
                                 reinterpret_cast<LPARAM>(&monitors));
             return monitors;
           }},
          // The program leaves scaling to the system, so its pixels are logical ones.
          {"window.scale_factor",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(1); }},
          {"window.cursor_position",
           [](Win32Window&, const Json&) -> vantae::Result<Json> {
             POINT cursor{};
             if (!GetCursorPos(&cursor))
               return vantae::fail("the cursor position is not available");
             return position_json(cursor.x, cursor.y);
           }},
          {"window.is_maximized",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(IsZoomed(w.hwnd) != FALSE);
           }},
          {"window.is_minimized",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(IsIconic(w.hwnd) != FALSE);
           }},
          {"window.is_fullscreen",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(false); }},
          {"window.is_focused",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(GetForegroundWindow() == w.hwnd);
           }},
          {"window.is_visible",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(IsWindowVisible(w.hwnd) != FALSE);
           }},
          {"window.is_decorated",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json((style_of(w) & WS_CAPTION) == WS_CAPTION);
           }},
          {"window.is_resizable",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json((style_of(w) & WS_THICKFRAME) != 0);
           }},
          {"window.is_maximizable",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.config.maximizable && w.config.resizable);
           }},
          {"window.is_minimizable",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.config.minimizable);
           }},
          {"window.is_closable",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             return Json(w.config.closable);
           }},
          {"window.toggle_maximize", toggle_maximize},
          {"window.start_dragging", start_dragging},

          // Window changes: none of them is in the default permission set.
          {"window.minimize",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             ShowWindow(w.hwnd, SW_MINIMIZE);
             return Json();
           }},
          {"window.maximize",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             ShowWindow(w.hwnd, SW_MAXIMIZE);
             return Json();
           }},
          {"window.unmaximize",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             ShowWindow(w.hwnd, SW_RESTORE);
             return Json();
           }},
          {"window.close",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             if (auto posted = post_close(w); !posted) return tl::unexpected(posted.error());
             return Json();
           }},
          {"window.show",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             ShowWindow(w.hwnd, SW_SHOW);
             return Json();
           }},
          {"window.hide",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             ShowWindow(w.hwnd, SW_HIDE);
             return Json();
           }},
          {"window.set_focus",
           [](Win32Window& w, const Json&) -> vantae::Result<Json> {
             SetForegroundWindow(w.hwnd);
             return Json();
           }},
          {"window.set_title",
           [](Win32Window& w, const Json& args) -> vantae::Result<Json> {
             std::string title;
             if (auto got = string_arg(args, "title", title); !got) return got;
             SetWindowTextW(w.hwnd, to_wide(title).c_str());
             return Json();
           }},
          {"window.set_size",
           [](Win32Window& w, const Json& args) -> vantae::Result<Json> {
             int width = 0;
             int height = 0;
             if (auto got = int_arg(args, "width", width); !got) return got;
             if (auto got = int_arg(args, "height", height); !got) return got;
             SetWindowPos(w.hwnd, nullptr, 0, 0, width, height,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
             return Json();
           }},
          {"window.set_position",
           [](Win32Window& w, const Json& args) -> vantae::Result<Json> {
             int x = 0;
             int y = 0;
             if (auto got = int_arg(args, "x", x); !got) return got;
             if (auto got = int_arg(args, "y", y); !got) return got;
             SetWindowPos(w.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
             return Json();
           }},
          {"window.set_resizable",
           [](Win32Window& w, const Json& args) -> vantae::Result<Json> {
             set_style_bit(w, WS_THICKFRAME, args.is_object() && args.value("resizable", false));
             return Json();
           }},
          {"window.set_always_on_top",
           [](Win32Window& w, const Json& args) -> vantae::Result<Json> {
             bool on_top = args.is_object() && args.value("alwaysOnTop", false);
             SetWindowPos(w.hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
             return Json();
           }},
          {"window.set_decorations",
           [](Win32Window& w, const Json& args) -> vantae::
                                                    Result<Json> {
                                                      bool decorations =
                                                          args.is_object() &&
                                                          args.value("decorations", false);
                                                      set_style_bit(w, WS_CAPTION, decorations);
                                                      if (!decorations)
                                                        set_style_bit(w, WS_POPUP, true);
                                                      return Json();
                                                    }},

          {"webview.list",
           [](Win32Window& w, const Json&) -> vantae::
                                               Result<Json> {
                                                 Json views = Json::array();
                                                 for (const auto& other : w.backend->windows) {
                                                   if (!other->view) continue;
                                                   views.push_back(
                                                       {{"label", other->config.label},
                                                        {"windowLabel", other->config.label}});
                                                 }
                                                 return views;
                                               }},
          {"webview.position",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return position_json(0, 0); }},
          {"webview.size", client_size},
          {"webview.toggle_devtools", toggle_devtools},

          // Listeners live in the page; the shell only grants them.
          {"event.listen",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(); }},
          {"event.unlisten",
           [](Win32Window&, const Json&) -> vantae::Result<Json> { return Json(); }},
          {"event.emit", emit_event},
      };
  return table;
}

}  // namespace

void run_builtin(Win32Window& window, std::string_view name, const Json& args,
                 Responder& responder) {
  const Builtin* command = nullptr;
  for (const auto& [known, body] : builtins()) {
    if (known == name) command = &body;
  }
  if (auto refusal = builtin_refusal(*window.backend->context, window.config.label, name,
                                     command != nullptr)) {
    responder.reject(Json(*refusal));
    return;
  }
  if (window.hwnd == nullptr) {
    responder.reject(Json("window " + window.config.label + " is closed"));
    return;
  }
  vantae::Result<Json> answer = (*command)(window, args);
  if (!answer) {
    responder.reject(Json(answer.error().message()));
    return;
  }
  responder.resolve(answer->dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace shell
