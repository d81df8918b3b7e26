#pragma once

// The web-view application shell, as the launcher's back end sees it: managed state, one
// command handler, invocations with a responder, and an application handle that broadcasts
// events to the page. The GTK + WebKitGTK backend implements `Builder::run`; tests drive the
// same types through the double in testing/.
//
// Threads. The event loop runs on the thread that called `Builder::run` and never waits on the
// network, the disk or a child process. Every call of the page's that is not one of the shell's
// built-in commands goes to the command handler on the thread that the handler's placement
// picks for its name:
//   - the command thread (CommandThread::kCommandThread): one thread of the shell's own; its
//     calls run one at a time, each to its end, in the order the page sent them, so a call
//     that waits holds the calls behind it but never the event loop;
//   - the event loop (CommandThread::kEventLoop): at once, ahead of any queued call, for
//     commands that act on the window.
// A call is answered through its responder from the thread it runs on; the shell settles the
// page's promise on the event loop. Answers reach the page in the order they were given, events
// in the order they were emitted (the web view does not order the two against each other). The
// shell's built-in commands run on the event loop. `Window`'s operations act on the event loop
// only: from the command thread they fail (off_event_loop_message). `AppHandle` may be used from
// any thread. When the last window closes the process ends from the event loop at once, even while
// a call on the command thread still waits; nothing waits for that call.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantae/error.h"

namespace shell {

using Json = nlohmann::json;

/// The window of the page that made a call.
class Window {
 public:
  virtual ~Window() = default;
  /// The window's label ("main").
  [[nodiscard]] virtual std::string label() const = 0;
  /// Minimises the window at once. On the event-loop thread only.
  virtual vantae::Result<void> minimize() = 0;
  /// Posts a close request to the event loop, handled after the caller returns. On the
  /// event-loop thread only.
  virtual vantae::Result<void> request_close() = 0;
};

/// The shell's refusal of a window operation asked for off the event-loop thread.
inline std::string off_event_loop_message(std::string_view window_label) {
  return "window " + std::string(window_label) +
         " can only be changed by a command that runs on the event loop";
}

/// Handle to the running application. Safe to use from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  /// Broadcasts event `event` to every page of the application with a payload given as one
  /// complete JSON text, passed on byte for byte (a record keeps its declared member order).
  /// Fails when the text is not JSON. From another thread the event is posted to the event
  /// loop; the caller does not wait for delivery.
  virtual vantae::Result<void> emit_json(std::string_view event, std::string payload_json) = 0;

  /// Broadcasts `payload` written compactly, object members in ascending byte order of keys.
  vantae::Result<void> emit(std::string_view event, const Json& payload) {
    return emit_json(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
};

/// Answers one pending page call, exactly once, from the thread the call runs on.
class Responder {
 public:
  virtual ~Responder() = default;
  /// Resolves the page's promise with `json_text`, a complete JSON text.
  virtual void resolve(std::string json_text) = 0;
  /// Rejects the page's promise with `value` (the launcher sends a JSON string).
  virtual void reject(const Json& value) = 0;
};

/// Values registered once by type and handed to every command that asks for them.
class StateStore {
 public:
  /// Registers `value` under its type. Returns false when that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  /// The value managed under type `T`, or null when none was registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> values_;
};

/// The raw bytes of a call that did not send JSON.
using RawBytes = std::vector<std::uint8_t>;

/// One command call of the page, as the shell hands it to the command handler.
struct Invocation {
  std::string command;
  std::variant<Json, RawBytes> arguments;
  Window& window;
  std::shared_ptr<AppHandle> app;
  const StateStore& state;
  Responder& responder;

  /// The named argument `key`, with the shell's own messages when it cannot be had:
  /// "command {} expected a value for key {} but the IPC call used a bytes payload" and
  /// "command {} missing required key {}".
  [[nodiscard]] vantae::Result<const Json*> argument(std::string_view key) const {
    if (std::holds_alternative<RawBytes>(arguments)) {
      return vantae::fail("command " + command + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
    }
    const Json& args = std::get<Json>(arguments);
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) return &*it;
    }
    return vantae::fail("command " + command + " missing required key " + std::string(key));
  }
};

/// The shell's message for an argument that could not be read as its type.
inline std::string invalid_args_message(std::string_view key, std::string_view command,
                                        std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

/// The command handler: answers through the invocation's responder and returns whether it
/// recognised the command name.
using CommandHandler = std::function<bool(Invocation&)>;

/// The thread on which the shell runs a command of the handler.
enum class CommandThread {
  kCommandThread,  ///< queued on the shell's one command thread, behind earlier calls
  kEventLoop,      ///< at once on the event-loop thread, never behind a queued call
};

/// Picks the thread for a call by its command name, as the page gave it.
using CommandPlacement = std::function<CommandThread(std::string_view command)>;

/// Where `placement` runs `command`; without a placement, on the command thread.
inline CommandThread place(const CommandPlacement& placement, std::string_view command) {
  return placement ? placement(command) : CommandThread::kCommandThread;
}

/// Hands `invocation` to `handler`; an unrecognised name is rejected with
/// "Command {} not found", as every shell backend does.
inline void dispatch(const CommandHandler& handler, Invocation& invocation) {
  if (!handler || !handler(invocation)) {
    invocation.responder.reject(Json("Command " + invocation.command + " not found"));
  }
}

struct AppContext;  // the application descriptor; shell/descriptor.h

/// Puts the application together and runs it.
class Builder {
 public:
  /// Registers `value` as managed state. Returns false when the type was registered before.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  /// Replaces the default handler, which recognises no command. `placement` picks the thread
  /// of each call (see Threads above); without one every call goes to the command thread.
  Builder& invoke_handler(CommandHandler handler, CommandPlacement placement = {}) {
    handler_ = std::move(handler);
    placement_ = std::move(placement);
    return *this;
  }
  /// Builds the window from `context`, starts the command thread and runs the event loop on
  /// the calling thread. When the last window closes the process ends with exit code 0 without
  /// waiting for the command thread; returns only with an error.
  vantae::Result<void> run(const AppContext& context);

  [[nodiscard]] const StateStore& state() const { return state_; }
  [[nodiscard]] const CommandHandler& handler() const { return handler_; }
  [[nodiscard]] const CommandPlacement& placement() const { return placement_; }

 private:
  StateStore state_;
  CommandHandler handler_;
  CommandPlacement placement_;
};

}  // namespace shell
