#pragma once

// A test double of the shell: a window that records requests, an application handle that
// records every emitted event and lets a test wait for them, a responder that records its
// answer, and an application that sends calls on the threads the real shell uses (see
// shell.h): the shell's own command queue for queued calls, and the test's thread, which stands
// for the event loop, for the calls placed there.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/command_queue.h"
#include "shell/shell.h"

namespace shell::testing {

/// A window that counts minimize and close requests and fails them when told to. The thread
/// that made it stands for the event loop: from any other thread a request fails, as in the
/// real shell, and is not counted.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  [[nodiscard]] std::string label() const override { return label_; }
  vantae::Result<void> minimize() override;
  vantae::Result<void> request_close() override;

  /// Makes every later minimize/close request fail with `message`; nullopt succeeds again.
  void fail_with(std::optional<std::string> message);
  [[nodiscard]] int minimize_calls() const;
  [[nodiscard]] int close_calls() const;

 private:
  [[nodiscard]] bool on_event_loop() const;

  mutable std::mutex mutex_;
  std::string label_;
  std::thread::id event_loop_ = std::this_thread::get_id();
  std::optional<std::string> failure_;
  int minimize_calls_ = 0;
  int close_calls_ = 0;
};

/// One emitted event: its name, its payload and the payload's compact text.
struct EmittedEvent {
  std::string name;
  Json payload;
  std::string text;
};

/// An application handle that records every emit, in order, from any thread.
class FakeAppHandle : public AppHandle {
 public:
  vantae::Result<void> emit_json(std::string_view event, std::string payload_json) override;

  /// Makes every later emit fail (the event is still not recorded); false restores.
  void fail_emits(bool fail);
  /// A copy of everything emitted so far.
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  /// Only the events named `name`, in order.
  [[nodiscard]] std::vector<EmittedEvent> events_named(std::string_view name) const;
  /// Waits until at least `count` events were recorded or `timeout` passed; returns whether
  /// the count was reached.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const;
  /// Waits until an event named `name` was recorded (at least `occurrences` of them) or
  /// `timeout` passed; returns whether it arrived.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout,
                      std::size_t occurrences = 1) const;
  /// Waits until `predicate` holds for the recorded events or `timeout` passed.
  bool wait_until(const std::function<bool(const std::vector<EmittedEvent>&)>& predicate,
                  std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
  bool fail_ = false;
};

/// A responder that records its one answer.
class FakeResponder : public Responder {
 public:
  void resolve(std::string json_text) override;
  void reject(const Json& value) override;

  /// The resolved JSON text, when the call was resolved.
  [[nodiscard]] std::optional<std::string> resolved() const;
  /// The rejection value, when the call was rejected.
  [[nodiscard]] std::optional<Json> rejected() const;
  /// How many times resolve or reject was called (a correct handler answers once).
  [[nodiscard]] int answers() const;
  /// Waits until the first answer came or `timeout` passed; returns whether it came.
  bool wait_for_answer(std::chrono::milliseconds timeout) const;
  /// When the first answer came.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> answered_at() const;

 private:
  void answered();  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  std::optional<std::chrono::steady_clock::time_point> answered_at_;
  std::optional<std::string> resolved_;
  std::optional<Json> rejected_;
  int answers_ = 0;
};

/// The outcome of one dispatched call.
struct CallResult {
  std::optional<std::string> resolved;
  std::optional<Json> rejected;
  int answers = 0;
};

/// The parts of an application that a command call needs, kept together for a test.
struct FakeApp {
  FakeWindow window;
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  StateStore state;
  CommandHandler handler;
  /// Picks each call's thread, as the placement given to Builder::invoke_handler does; empty
  /// puts every call on the command thread.
  CommandPlacement placement;

  FakeApp() = default;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  /// Lets every call already sent run to its end first.
  ~FakeApp() = default;

  /// Sends a call of `command` with `arguments` through the shell's own router and returns its
  /// responder at once: a call placed on the event loop has run on the calling thread by then,
  /// a queued one runs on the command thread behind every call sent before it.
  std::shared_ptr<FakeResponder> send(std::string command,
                                      std::variant<Json, RawBytes> arguments = Json::object());
  /// Sends the call and waits until it has run to its end.
  CallResult call(std::string command, std::variant<Json, RawBytes> arguments = Json::object());

 private:
  // Routes the call; answers whether it went to the command thread.
  bool route(std::string command, std::variant<Json, RawBytes> arguments,
             const std::shared_ptr<FakeResponder>& responder);

  // Last, so that it is joined before anything that its calls refer to goes.
  std::unique_ptr<CommandQueue> queue_;
};

}  // namespace shell::testing
