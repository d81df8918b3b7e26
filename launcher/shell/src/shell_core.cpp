#include "shell_core.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "assets.h"
#include "builtins.h"
#include "page_protocol.h"
#include "shell/fatal.h"

namespace shell {

namespace {

class LoopAppHandle : public AppHandle {
 public:
  explicit LoopAppHandle(ShellCore& core) : core_(core) {}
  vantae::Result<void> emit_json(std::string_view event, std::string payload_json) override {
    // Only a single well-formed JSON value may be placed into the page's message.
    if (!Json::accept(payload_json)) return vantae::fail("event payload is not JSON");
    ShellCore* core = &core_;
    if (!core_.loop->post([core, message = event_message(event, payload_json)] {
          // A page that cannot take the message misses the event: the emit is dropped there.
          for (const PageWindow* page : core->pages) (void)page->post_to_page(message);
        })) {
      return vantae::fail("the event loop has ended; event " + std::string(event) +
                          " was not sent");
    }
    return {};
  }

 private:
  ShellCore& core_;
};

// Answers one call of the page's with a message. A call on the event loop is answered at once,
// ahead of what the command thread gave meanwhile (as the event loop's calls run ahead of the
// queued ones); a queued call's answer goes through the loop queue, behind everything given
// before it.
class MessageResponder : public Responder {
 public:
  enum class Delivery { kAtOnce, kThroughLoop };

  MessageResponder(ShellCore& core, const PageWindow& window, std::uint64_t id,
                   Delivery delivery = Delivery::kAtOnce)
      : loop_(core.loop), window_(&window), id_(id), delivery_(delivery) {}
  MessageResponder(const MessageResponder&) = delete;
  MessageResponder& operator=(const MessageResponder&) = delete;
  ~MessageResponder() override {
    if (!answered_) reject(Json("the command gave no answer"));
  }

  void resolve(std::string json_text) override {
    if (!Json::accept(json_text)) {
      reject(Json("the command answered with text that is not JSON"));
      return;
    }
    send(resolve_message(id_, json_text));
  }
  void reject(const Json& value) override { send(reject_message(id_, value)); }

 private:
  void send(std::string message) {
    if (answered_) return;
    answered_ = true;
    // An answer that the engine refuses is lost with the page that would have taken it.
    if (delivery_ == Delivery::kAtOnce) {
      (void)window_->post_to_page(message);
    } else {
      loop_->post([window = window_, message = std::move(message)] {
        (void)window->post_to_page(message);
      });
    }
  }

  std::shared_ptr<LoopQueue> loop_;
  const PageWindow* window_;
  std::uint64_t id_;
  Delivery delivery_;
  bool answered_ = false;
};

// The calling window of a call that runs on the event loop.
class EventLoopWindow : public Window {
 public:
  explicit EventLoopWindow(PageWindow& window) : window_(window) {}
  [[nodiscard]] std::string label() const override { return window_.config.label; }
  vantae::Result<void> minimize() override {
    if (!window_.is_open()) return vantae::fail("window " + label() + " is closed");
    return window_.minimize();
  }
  vantae::Result<void> request_close() override { return window_.post_close(); }

 private:
  PageWindow& window_;
};

// The calling window as a call on the command thread sees it: its label, and no operation,
// since the window belongs to the event loop.
class QueuedCallWindow : public Window {
 public:
  explicit QueuedCallWindow(std::string label) : label_(std::move(label)) {}
  [[nodiscard]] std::string label() const override { return label_; }
  vantae::Result<void> minimize() override { return vantae::fail(off_event_loop_message(label_)); }
  vantae::Result<void> request_close() override {
    return vantae::fail(off_event_loop_message(label_));
  }

 private:
  std::string label_;
};

// A call on its way through the command thread, owning everything its invocation refers to.
struct QueuedCall {
  QueuedCall(std::string command, std::variant<Json, RawBytes> arguments, std::string label,
             std::shared_ptr<AppHandle> app, const StateStore& state,
             std::shared_ptr<Responder> answer)
      : window(std::move(label)),
        responder(std::move(answer)),
        invocation{std::move(command), std::move(arguments), window, std::move(app), state,
                   *responder} {}

  QueuedCallWindow window;
  std::shared_ptr<Responder> responder;
  Invocation invocation;
};

void run_command(const CommandHandler& handler, Invocation& invocation) {
  try {
    dispatch(handler, invocation);
  } catch (const std::exception& error) {
    invocation.responder.reject(
        Json(std::string("command ") + invocation.command + " failed: " + error.what()));
  }
}

}  // namespace

bool LoopQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (!scheduled_ && wake_()) scheduled_ = true;
  return true;
}

void LoopQueue::run_pending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void LoopQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

std::shared_ptr<AppHandle> make_app_handle(ShellCore& core) {
  return std::make_shared<LoopAppHandle>(core);
}

void route_call(const CommandTarget& target, std::string command,
                std::variant<Json, RawBytes> arguments, Window& window,
                std::shared_ptr<Responder> responder) {
  if (place(target.placement, command) == CommandThread::kEventLoop) {
    Invocation invocation{std::move(command), std::move(arguments), window,
                          target.app,         target.state,         *responder};
    run_command(target.handler, invocation);
    return;
  }
  auto queued =
      std::make_shared<QueuedCall>(std::move(command), std::move(arguments), window.label(),
                                   target.app, target.state, std::move(responder));
  target.commands.post(
      [queued, &handler = target.handler] { run_command(handler, queued->invocation); });
}

void handle_page_message(ShellCore& core, PageWindow& window, std::string_view source,
                         std::string_view text) {
  PageMessage message = parse_page_message(text);
  if (!message.id) return;

  // Only the page's own origin may reach the commands; navigation elsewhere is refused, so
  // this holds unless a page got there some other way.
  if (!lies_on_origin(core.origin, source)) {
    MessageResponder(core, window, *message.id)
        .reject(Json("commands are only available to the application's own pages"));
    return;
  }
  if (!message.call) {
    MessageResponder(core, window, *message.id).reject(Json("malformed message from the page"));
    return;
  }

  PageCall& call = *message.call;
  if (call.command.starts_with(kBuiltinPrefix)) {
    MessageResponder responder(core, window, call.id);
    try {
      run_builtin(
          core, window, std::string_view(call.command).substr(kBuiltinPrefix.size()),
          std::holds_alternative<Json>(call.arguments) ? std::get<Json>(call.arguments) : Json(),
          responder);
    } catch (const std::exception& error) {
      responder.reject(Json("command " + call.command + " failed: " + error.what()));
    }
    return;
  }
  const Builder& builder = *core.builder;
  EventLoopWindow handle(window);
  auto delivery = place(builder.placement(), call.command) == CommandThread::kEventLoop
                      ? MessageResponder::Delivery::kAtOnce
                      : MessageResponder::Delivery::kThroughLoop;
  route_call({builder.handler(), builder.placement(), builder.state(), core.app, *core.commands},
             std::move(call.command), std::move(call.arguments), handle,
             std::make_shared<MessageResponder>(core, window, call.id, delivery));
}

void fail_setup(const std::string& message) {
  report_fatal(message);
  std::fflush(nullptr);
  std::_Exit(101);
}

vantae::Result<void> check_context(const AppContext& context) {
  if (context.windows.empty()) return vantae::fail("the application descriptor has no window");
  for (const WindowConfig& window : context.windows) {
    std::string path = asset_path_for_request(window.url);
    if (context.assets.find(path) == nullptr) {
      return vantae::fail("the page " + path + " of window " + window.label +
                          " is not among the embedded assets");
    }
  }
  return {};
}

}  // namespace shell
