#pragma once

// State of the Windows (Win32 + WebView2) backend shared by its files: its windows, which
// answer the core's questions with Win32 calls (builtins_win32.cpp), and the run that holds
// them. Everything here is used on the event-loop thread only.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell_core.h"
#include "vantae/utf8.h"
#include "webview2_api_win32.h"

namespace shell {

/// UTF-8 text as the system's wide text (invalid sequences become U+FFFD), and back.
using vantae::from_wide;
using vantae::to_wide;

/// Owns one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  /// Takes over a reference the caller already holds.
  explicit ComRef(T* adopted) : object_(adopted) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  /// The slot an out-parameter fills; drops what was held.
  T** put() {
    reset();
    return &object_;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

/// The message that the event loop's own window answers by running the loop queue's tasks.
constexpr UINT kRunTasksMessage = WM_APP + 1;

struct Win32Backend;

/// One window of the application and its web view; hwnd is null once the window is destroyed.
struct Win32Window : PageWindow {
  Win32Backend* backend = nullptr;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  ComRef<webview2::Controller> controller;
  ComRef<webview2::WebView> view;
  bool loaded = false;
  /// Whether its web view's creation failed once and was tried again with a new environment.
  bool view_retried = false;

  [[nodiscard]] bool is_open() const override { return hwnd != nullptr; }
  [[nodiscard]] bool has_view() const override { return static_cast<bool>(view); }
  /// Posts one message (a complete JSON text) to the page. Fails when there is no web view or
  /// the runtime refused the message: it is then dropped.
  vantae::Result<void> post_to_page(const std::string& json) const override;
  vantae::Result<void> minimize() override;
  /// Posts a close request for the window to the event loop, handled after the caller returns.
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

/// Everything that lives for one run of the event loop.
struct Win32Backend : ShellCore {
  ComRef<webview2::Environment> environment;
  /// The loader's entry, for a new environment when a web view could not be created.
  webview2::CreateEnvironmentWithOptions create_environment = nullptr;
  /// The web view's data folder; empty: the runtime's default.
  std::wstring data_folder;
  std::vector<std::unique_ptr<Win32Window>> windows;
};

}  // namespace shell
