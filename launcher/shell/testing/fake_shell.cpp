/*
 * Test doubles for the shell: a window that counts minimize and close requests, an app handle that
 * records emitted events, and a responder that records how a command was answered, each guarding
 * its state with a mutex so test threads and the command thread can share it. FakeApp drives the
 * real router: route_call receives a CommandQueue started on first use, and each answer lands in a
 * FakeResponder through a SharedResponder wrapper. The waiting helpers block on condition
 * variables that are notified whenever an event or answer arrives, and they return false on
 * timeout.
 */
#include "fake_shell.h"

#include <algorithm>
#include <future>

#include "shell_core.h"

namespace shell::testing {

// event_loop_ is the id of the thread the fake treats as the window's event loop.
bool FakeWindow::on_event_loop() const { return std::this_thread::get_id() == event_loop_; }

vantae::Result<void> FakeWindow::minimize() {
  // Calls from other threads fail before anything is counted, so the counters reflect only calls
  // made on the event loop.
  if (!on_event_loop()) return vantae::fail(off_event_loop_message(label_));
  std::lock_guard lock(mutex_);
  // Counted even when a failure is set, so a test can check that a failing call was still
  // attempted.
  ++minimize_calls_;
  if (failure_) return vantae::fail(*failure_);
  return {};
}

vantae::Result<void> FakeWindow::request_close() {
  if (!on_event_loop()) return vantae::fail(off_event_loop_message(label_));
  std::lock_guard lock(mutex_);
  ++close_calls_;
  if (failure_) return vantae::fail(*failure_);
  return {};
}

// Passing std::nullopt clears the failure and lets later calls succeed again.
void FakeWindow::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

int FakeWindow::minimize_calls() const {
  std::lock_guard lock(mutex_);
  return minimize_calls_;
}

int FakeWindow::close_calls() const {
  std::lock_guard lock(mutex_);
  return close_calls_;
}

vantae::Result<void> FakeAppHandle::emit_json(std::string_view event, std::string payload_json) {
  // Parsing without exceptions turns bad input into a discarded value, which is rejected before
  // anything is recorded.
  Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return vantae::fail("event payload is not JSON");
  std::lock_guard lock(mutex_);
  // While emits are set to fail, nothing is recorded and waiting threads are not woken.
  if (fail_) return vantae::fail("emit failed");
  // Both the parsed payload and the original text are kept, so a test can check either.
  events_.push_back({std::string(event), std::move(payload), std::move(payload_json)});
  changed_.notify_all();
  return {};
}

void FakeAppHandle::fail_emits(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

std::vector<EmittedEvent> FakeAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeAppHandle::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const EmittedEvent& e) { return e.name == name; });
  return out;
}

// wait_for checks the predicate under the lock before it sleeps, so a condition that already holds
// returns true at once; the predicate sees events_ directly and must not lock mutex_.
bool FakeAppHandle::wait_until(
    const std::function<bool(const std::vector<EmittedEvent>&)>& predicate,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

bool FakeAppHandle::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([count](const auto& events) { return events.size() >= count; }, timeout);
}

bool FakeAppHandle::wait_for_event(std::string_view name, std::chrono::milliseconds timeout,
                                   std::size_t occurrences) const {
  return wait_until(
      [&](const std::vector<EmittedEvent>& events) {
        // For example, with events a, b, a and name "a", n is 2, so occurrences 2 is met and 3
        // keeps waiting.
        auto n = static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const EmittedEvent& e) { return e.name == name; }));
        return n >= occurrences;
      },
      timeout);
}

// resolve and reject both count as answers, so a responder answered twice reports 2 and keeps the
// latest value of each kind.
void FakeResponder::resolve(std::string json_text) {
  std::lock_guard lock(mutex_);
  resolved_ = std::move(json_text);
  answered();
}

void FakeResponder::reject(const Json& value) {
  std::lock_guard lock(mutex_);
  rejected_ = value;
  answered();
}

void FakeResponder::answered() {
  // The caller already holds mutex_; only the first answer sets the timestamp, so later answers do
  // not move it.
  if (++answers_ == 1) answered_at_ = std::chrono::steady_clock::now();
  answered_.notify_all();
}

std::optional<std::string> FakeResponder::resolved() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

std::optional<Json> FakeResponder::rejected() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

int FakeResponder::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::optional<std::chrono::steady_clock::time_point> FakeResponder::answered_at() const {
  std::lock_guard lock(mutex_);
  return answered_at_;
}

bool FakeResponder::wait_for_answer(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return answers_ > 0; });
}

// The responder that the core's router answers, shared between the call and the test.
class SharedResponder : public Responder {
 public:
  explicit SharedResponder(std::shared_ptr<FakeResponder> target) : target_(std::move(target)) {}
  void resolve(std::string json_text) override { target_->resolve(std::move(json_text)); }
  void reject(const Json& value) override { target_->reject(value); }

 private:
  std::shared_ptr<FakeResponder> target_;
};

// Returns at once: a command placed on the command thread may be answered later, so use
// wait_for_answer before reading the result.
std::shared_ptr<FakeResponder> FakeApp::send(std::string command,
                                             std::variant<Json, RawBytes> arguments) {
  auto responder = std::make_shared<FakeResponder>();
  route(std::move(command), std::move(arguments), responder);
  return responder;
}

bool FakeApp::route(std::string command, std::variant<Json, RawBytes> arguments,
                    const std::shared_ptr<FakeResponder>& responder) {
  // The queue starts on the first routed command; if it cannot start, the command is rejected with
  // the start error and false tells call() there is nothing to wait for.
  if (!queue_) {
    auto started = CommandQueue::start("commands");
    if (!started) {
      responder->reject(Json(started.error().message()));
      return false;
    }
    queue_ = std::move(*started);
  }
  // Worked out before route_call because command is moved into that call.
  bool queued = place(placement, command) == CommandThread::kCommandThread;
  route_call({handler, placement, state, app, *queue_}, std::move(command), std::move(arguments),
             window, std::make_shared<SharedResponder>(responder));
  return queued;
}

CallResult FakeApp::call(std::string command, std::variant<Json, RawBytes> arguments) {
  auto responder = std::make_shared<FakeResponder>();
  // Only commands sent to the command thread need the wait; others were answered during route.
  if (route(std::move(command), std::move(arguments), responder)) {
    // The command thread runs its jobs in order: this one runs once the call has ended.
    std::promise<void> finished;
    queue_->post([&finished] { finished.set_value(); });
    finished.get_future().wait();
  }
  // If nothing answered, both values are empty and the count is 0.
  return {responder->resolved(), responder->rejected(), responder->answers()};
}

}  // namespace shell::testing
