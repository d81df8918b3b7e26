#pragma once

// State of the Windows (Win32 + WebView2) backend shared by its files, and the shell's built-in
// commands. Everything here is used on the event-loop thread only, except LoopQueue::post.

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/command_queue.h"
#include "shell/shell.h"
#include "webview2_api_win32.h"

namespace shell {

/// The UTF-16 form of UTF-8 `text` (invalid sequences become U+FFFD), for the system's calls.
std::wstring to_wide(std::string_view text);
/// The UTF-8 form of UTF-16 `text`.
std::string from_wide(std::wstring_view text);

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

/// Tasks for the event loop, posted from any thread and run there in the order they were
/// posted. The answers of calls and the events go through it, so the page gets them in the
/// order they were given.
class LoopQueue {
 public:
  explicit LoopQueue(HWND target) : target_(target) {}
  /// Queues `task`. False once the loop has ended: the task is dropped.
  bool post(std::function<void()> task);
  /// Runs every queued task; on the event loop, when the target window gets kRunTasksMessage.
  void run_pending();
  /// Drops what is queued and refuses later tasks.
  void close();

  /// The message that the target window answers by calling run_pending.
  static constexpr UINT kRunTasksMessage = WM_APP + 1;

 private:
  std::mutex mutex_;
  HWND target_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct Win32Backend;

/// One window of the application and its web view; hwnd is null once the window is destroyed.
struct Win32Window {
  WindowConfig config;
  Win32Backend* backend = nullptr;
  HWND hwnd = nullptr;
  HICON icon = nullptr;
  ComRef<webview2::Controller> controller;
  ComRef<webview2::WebView> view;
  bool loaded = false;
  /// Whether its web view's creation failed once and was tried again with a new environment.
  bool view_retried = false;

  /// Posts one message (a complete JSON text) to the page. Fails when there is no web view or
  /// the runtime refused the message: it is then dropped.
  vantae::Result<void> post_to_page(const std::string& json) const;
};

/// Everything that lives for one run of the event loop.
struct Win32Backend {
  const AppContext* context = nullptr;
  const Builder* builder = nullptr;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<LoopQueue> loop;
  ComRef<webview2::Environment> environment;
  /// The loader's entry, for a new environment when a web view could not be created.
  webview2::CreateEnvironmentWithOptions create_environment = nullptr;
  /// The web view's data folder; empty: the runtime's default.
  std::wstring data_folder;
  std::vector<std::unique_ptr<Win32Window>> windows;
  /// Runs the handler's calls that are not placed on the event loop. Never dropped once the
  /// event loop runs: the process ends without waiting for it.
  std::unique_ptr<CommandQueue> commands;
};

/// Runs built-in command `name` (without the prefix) for `window` with `args`, after checking
/// that the window's capability grants it, and answers through `responder`.
void run_builtin(Win32Window& window, std::string_view name, const Json& args,
                 Responder& responder);

/// Posts a close request for `window` to the event loop, handled after the caller returns.
vantae::Result<void> post_close(Win32Window& window);

}  // namespace shell
