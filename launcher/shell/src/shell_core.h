#pragma once

// The part of the shell that every engine shares: what it asks of an engine's window, the
// event loop's task queue, the application handle, the answer to a page call, the routing of
// a call to a built-in command, to the event loop or to the command thread, and the check of
// the descriptor. The engine files (shell_gtk.cpp, shell_win32.cpp and their builtins files)
// only talk to their toolkit and web view; the test shell routes its calls through here too.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/command_queue.h"
#include "shell/descriptor.h"
#include "shell/shell.h"

namespace shell {

/// A point in physical pixels.
struct Point {
  int x = 0;
  int y = 0;
};

/// One monitor, in physical pixels.
struct MonitorInfo {
  std::optional<std::string> name;
  Point position;
  Size size;
  int scale_factor = 1;
};

/// One window of an engine and its web view, as the core and the built-in commands use it.
/// Everything here runs on the event loop; the queries and changes only while is_open().
class PageWindow {
 public:
  virtual ~PageWindow() = default;

  WindowConfig config;

  /// Whether the window still exists.
  [[nodiscard]] virtual bool is_open() const = 0;
  /// Whether the window has its web view.
  [[nodiscard]] virtual bool has_view() const = 0;
  /// Posts one message (a complete JSON text) to the page. Fails when the window has no web view
  /// or the engine refused the message; the message is then dropped.
  virtual vantae::Result<void> post_to_page(const std::string& json) const = 0;
  /// Minimises the window at once.
  virtual vantae::Result<void> minimize() = 0;
  /// Posts a close request to the event loop, handled after the caller returns; fails when the
  /// window is closed.
  virtual vantae::Result<void> post_close() = 0;

  // What the built-in commands ask of the window. Sizes and positions in physical pixels.
  [[nodiscard]] virtual std::string title() = 0;
  [[nodiscard]] virtual bool prefers_dark() = 0;
  /// The web view's size, which is the window's inner size.
  [[nodiscard]] virtual Size inner_size() = 0;
  [[nodiscard]] virtual Size outer_size() = 0;
  [[nodiscard]] virtual Point inner_position() = 0;
  [[nodiscard]] virtual Point outer_position() = 0;
  [[nodiscard]] virtual std::optional<MonitorInfo> current_monitor() = 0;
  [[nodiscard]] virtual std::optional<MonitorInfo> primary_monitor() = 0;
  [[nodiscard]] virtual std::vector<std::optional<MonitorInfo>> available_monitors() = 0;
  [[nodiscard]] virtual int scale_factor() = 0;
  [[nodiscard]] virtual vantae::Result<Point> cursor_position() = 0;
  [[nodiscard]] virtual bool is_maximized() = 0;
  [[nodiscard]] virtual bool is_minimized() = 0;
  [[nodiscard]] virtual bool is_fullscreen() = 0;
  [[nodiscard]] virtual bool is_focused() = 0;
  [[nodiscard]] virtual bool is_visible() = 0;
  [[nodiscard]] virtual bool is_decorated() = 0;
  [[nodiscard]] virtual bool is_resizable() = 0;
  /// Maximises the window, or restores it when it is maximised.
  virtual void toggle_maximize() = 0;
  /// Starts moving the window with the mouse; fails when no primary button is held on it.
  virtual vantae::Result<void> start_dragging() = 0;
  virtual void set_outer_size(int width, int height) = 0;
  virtual void set_outer_position(int x, int y) = 0;
};

/// Tasks for the event loop, posted from any thread and run there in the order they were
/// posted. The answers of calls and the events go through it, so the page gets them in the
/// order they were given.
class LoopQueue {
 public:
  /// `wake` asks the event loop to call run_pending soon, and answers whether it could; it is
  /// called from the posting thread with the queue's lock held.
  explicit LoopQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}
  /// Queues `task`. False once the loop has ended: the task is dropped.
  bool post(std::function<void()> task);
  /// Runs every queued task; on the event loop.
  void run_pending();
  /// Drops what is queued and refuses later tasks.
  void close();

 private:
  std::mutex mutex_;
  std::function<bool()> wake_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

/// Everything of one run of the event loop that is not the engine's. An engine's backend
/// derives from it and fills it in before the first window is created.
struct ShellCore {
  const AppContext* context = nullptr;
  const Builder* builder = nullptr;
  /// The origin of the application's own pages ("vantae://localhost").
  std::string origin;
  std::shared_ptr<LoopQueue> loop;
  std::shared_ptr<AppHandle> app;
  /// Runs the handler's calls that are not placed on the event loop. Never dropped once the
  /// event loop runs: the process ends without waiting for it.
  std::unique_ptr<CommandQueue> commands;
  /// Every window created, in order; the engine owns them, and they live as long as the core.
  std::vector<PageWindow*> pages;
};

/// The application handle of `core`: emits go to every page through the loop queue.
std::shared_ptr<AppHandle> make_app_handle(ShellCore& core);

/// Answers one message of the page's that arrived in `window` from the page at `source` (its
/// address): a call of a built-in command runs at once, the handler's calls go where their
/// placement says. A message without an id is dropped, since no answer could name it.
void handle_page_message(ShellCore& core, PageWindow& window, std::string_view source,
                         std::string_view text);

/// What a call of the command handler is handed to.
struct CommandTarget {
  const CommandHandler& handler;
  const CommandPlacement& placement;
  const StateStore& state;
  std::shared_ptr<AppHandle> app;
  CommandQueue& commands;
};

/// Runs the handler's call of `command` with `arguments` where its placement says: at once
/// with `window` as the calling window, or queued on the command thread with a window that
/// refuses every operation (off_event_loop_message). `responder` must be safe to answer from
/// the command thread.
void route_call(const CommandTarget& target, std::string command,
                std::variant<Json, RawBytes> arguments, Window& window,
                std::shared_ptr<Responder> responder);

/// Ends the process with exit code 101 after the report `message`: the window or its web view
/// could not be set up, or can no longer work.
[[noreturn]] void fail_setup(const std::string& message);

/// Whether `context` can be shown: it has a window, and every window's page is embedded.
vantae::Result<void> check_context(const AppContext& context);

}  // namespace shell
