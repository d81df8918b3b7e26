// The Win32 side of the shell's built-in commands: what they ask of a window, in Win32 calls.

#include <windows.h>

#include <string>
#include <vector>

#include "builtins_win32.h"

namespace shell {

namespace {

// The style bits are read fresh on each call, so later style changes are seen.
LONG_PTR style_of(const Win32Window& window) { return GetWindowLongPtrW(window.hwnd, GWL_STYLE); }

// cbSize must be set before GetMonitorInfoW; a null handle or a failed query gives no monitor.
std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // The full monitor rectangle in screen pixels, taskbar included; the scale is always reported as
  // 1.
  const RECT& area = info.rcMonitor;
  return MonitorInfo{from_wide(info.szDevice),
                     {area.left, area.top},
                     {area.right - area.left, area.bottom - area.top},
                     1};
}

// Called once for each monitor by EnumDisplayMonitors; the LPARAM carries the result vector, and
// TRUE keeps the enumeration going.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<std::optional<MonitorInfo>>*>(list)->push_back(
      monitor_info(monitor));
  return TRUE;
}

bool primary_button_held() {
  // With the mouse buttons swapped the right button is the primary one; the high bit of
  // GetAsyncKeyState means held down now.
  int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

}  // namespace

vantae::Result<void> Win32Window::minimize() {
  ShowWindow(hwnd, SW_MINIMIZE);
  return {};
}

std::string Win32Window::title() {
  // One extra slot for the terminator; the string is then cut to the count actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return from_wide(text);
}

// Whether the user's apps use the dark theme: the system's own setting, light when unset.
bool Win32Window::prefers_dark() {
  // Starts as light, so a missing value or a failed read counts as light.
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0;
}

Size Win32Window::inner_size() {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The client rectangle always starts at 0,0, so right and bottom are the width and height.
  return {client.right, client.bottom};
}

Size Win32Window::outer_size() {
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

Point Win32Window::inner_position() {
  POINT origin{0, 0};
  // Converts the client area's origin to screen coordinates.
  ClientToScreen(hwnd, &origin);
  return {origin.x, origin.y};
}

Point Win32Window::outer_position() {
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  return {outer.left, outer.top};
}

std::optional<MonitorInfo> Win32Window::current_monitor() {
  // A window on no monitor gives no monitor rather than the nearest one.
  return monitor_info(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL));
}

std::optional<MonitorInfo> Win32Window::primary_monitor() {
  // The primary monitor is the one that contains the screen origin.
  return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<std::optional<MonitorInfo>> Win32Window::available_monitors() {
  std::vector<std::optional<MonitorInfo>> monitors;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// The program leaves scaling to the system, so its pixels are logical ones.
int Win32Window::scale_factor() { return 1; }

vantae::Result<Point> Win32Window::cursor_position() {
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return vantae::fail("the cursor position is not available");
  return Point{cursor.x, cursor.y};
}

bool Win32Window::is_maximized() { return IsZoomed(hwnd) != FALSE; }
bool Win32Window::is_minimized() { return IsIconic(hwnd) != FALSE; }
// Always reported as not fullscreen.
bool Win32Window::is_fullscreen() { return false; }
// Focused means being the foreground window, not only having keyboard focus in the thread.
bool Win32Window::is_focused() { return GetForegroundWindow() == hwnd; }
bool Win32Window::is_visible() { return IsWindowVisible(hwnd) != FALSE; }
// WS_CAPTION combines two style bits, and both must be set.
bool Win32Window::is_decorated() { return (style_of(*this) & WS_CAPTION) == WS_CAPTION; }
bool Win32Window::is_resizable() { return (style_of(*this) & WS_THICKFRAME) != 0; }

// A maximized window is restored; any other is maximized.
void Win32Window::toggle_maximize() { ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE); }

vantae::Result<void> Win32Window::start_dragging() {
  if (!primary_button_held()) return vantae::fail("no primary mouse button is held on the window");
  // The system's move loop runs inside the handling of this message; posted, it starts after
  // the call has been answered. The web view's process holds the mouse until it is released.
  ReleaseCapture();
  POINT cursor{};
  GetCursorPos(&cursor);
  // HTCAPTION makes the system treat the press as one on the title bar, which starts its move loop
  // at the cursor.
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

void Win32Window::set_outer_size(int width, int height) {
  // The flags keep the position, the z-order and the focus unchanged.
  SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::set_outer_position(int x, int y) {
  // The flags keep the size, the z-order and the focus unchanged.
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace shell
