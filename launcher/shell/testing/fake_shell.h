#pragma once

// A test double of the shell: a window that records requests, an application handle that
// records every emitted event and lets a test wait for them, a responder that records its
// answer, and a helper that builds an invocation and dispatches it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/shell.h"

namespace shell::testing {

/// A window that counts minimize and close requests and fails them when told to.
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
  mutable std::mutex mutex_;
  std::string label_;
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

 private:
  mutable std::mutex mutex_;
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

  /// Builds an invocation of `command` with `arguments` and hands it to `handler` through
  /// `shell::dispatch`, as the shell does on its event-loop thread.
  CallResult call(std::string command, std::variant<Json, RawBytes> arguments = Json::object());
};

/// Builds an invocation and dispatches it to `handler`; the building block of FakeApp::call.
CallResult dispatch_call(const CommandHandler& handler, std::string command,
                         std::variant<Json, RawBytes> arguments, Window& window,
                         std::shared_ptr<AppHandle> app, const StateStore& state);

}  // namespace shell::testing
