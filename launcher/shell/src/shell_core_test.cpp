/*
 * Tests the shell core shared by every engine, using a recording window in place of an engine and
 * the test's own thread as the event loop. The fixture builds a core with one window, "main", and
 * a handler whose commands "minimize" and "where_loop" run on the event loop while all others are
 * queued on the command thread. Each send hands one message to handle_page_message. It then drains
 * the command thread and the loop queue, so every answer and event reaches the page and is
 * returned in arrival order. The tests cover refused sources and malformed messages, routing by
 * placement and answer order, the capability gate on built-ins, and event delivery before and
 * after the loop is closed.
 */
#include "shell_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "builtins.h"

namespace shell {
namespace {

// A window without an engine: it records what reaches its page and what the calls asked of it.
class RecordingWindow : public PageWindow {
 public:
  bool open = true;
  // Mutable because post_to_page is const; send() swaps it out, so each call returns only its own
  // messages.
  mutable std::vector<std::string> page;  // the messages posted to the page, in order
  int minimized = 0;
  int closes = 0;

  bool is_open() const override { return open; }
  // The view goes away with the window, so setting open to false also makes the built-ins treat
  // the window as closed.
  bool has_view() const override { return open; }
  vantae::Result<void> post_to_page(const std::string& json) const override {
    page.push_back(json);
    return {};
  }
  vantae::Result<void> minimize() override {
    ++minimized;
    return {};
  }
  vantae::Result<void> post_close() override {
    ++closes;
    return {};
  }
  std::string title() override { return config.title; }
  bool prefers_dark() override { return false; }
  Size inner_size() override { return config.inner_size; }
  Size outer_size() override { return config.inner_size; }
  Point inner_position() override { return {}; }
  Point outer_position() override { return {}; }
  std::optional<MonitorInfo> current_monitor() override { return std::nullopt; }
  std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
  std::vector<std::optional<MonitorInfo>> available_monitors() override { return {}; }
  int scale_factor() override { return 1; }
  vantae::Result<Point> cursor_position() override { return Point{}; }
  bool is_maximized() override { return false; }
  bool is_minimized() override { return minimized > 0; }
  bool is_fullscreen() override { return false; }
  bool is_focused() override { return true; }
  bool is_visible() override { return true; }
  bool is_decorated() override { return config.decorations; }
  bool is_resizable() override { return config.resizable; }
  void toggle_maximize() override {}
  // Always fails, so the built-in start_dragging case always gets this exact error text.
  vantae::Result<void> start_dragging() override {
    return vantae::fail("no primary mouse button is held on the window");
  }
  void set_outer_size(int, int) override {}
  void set_outer_position(int, int) override {}
};

// The core of one run with one window; the test's thread is the event loop, and runs the loop
// queue itself.
class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.identity = {"QEL Vantae Launcher", "0.1.0", "com.qelvantae.launcher"};
    window_.config.label = "main";
    window_.config.title = "QEL Vantae";
    // The capability grants "default" plus start_dragging to "main"; the built-in test expects
    // window.minimize and window.set_size to be refused, so "default" must not include them.
    context_.capabilities.push_back(
        {"main-capability", {"main"}, {"default", "window.start_dragging"}});
    context_.permissions = resolve_permissions(context_.capabilities);
    builder_.invoke_handler(
        [this](Invocation& call) {
          // Answers which thread ran the call by comparing it with loop_thread_, the thread that
          // built the fixture.
          if (call.command == "where") {
            call.responder.resolve(std::this_thread::get_id() == loop_thread_ ? "\"loop\""
                                                                              : "\"queue\"");
          } else if (call.command == "minimize") {
            auto done = call.window.minimize();
            if (done) {
              call.responder.resolve("null");
            } else {
              call.responder.reject(Json(done.error().message()));
            }
          } else if (call.command == "throw") {
            throw std::runtime_error("boom");
          } else if (call.command == "silent") {
            // answers nothing
          } else {
            // A false return means the handler does not know the command, which the page sees as
            // "Command … not found".
            return false;
          }
          return true;
        },
        [](std::string_view command) {
          // Only "minimize" and "where_loop" run on the event loop; "where", "throw" and "silent"
          // are queued on the command thread.
          return command == "minimize" || command == "where_loop" ? CommandThread::kEventLoop
                                                                  : CommandThread::kCommandThread;
        });
    core_.context = &context_;
    core_.builder = &builder_;
    core_.origin = "vantae://localhost";
    // The wake function does nothing and reports success; the test calls run_pending itself
    // instead of relying on a scheduled run.
    core_.loop = std::make_shared<LoopQueue>([] { return true; });
    core_.app = make_app_handle(core_);
    core_.commands = std::move(*CommandQueue::start("commands"));
    core_.pages.push_back(&window_);
  }

  // Sends one message from the app's page and returns what reached the page once every call
  // sent so far has ended.
  std::vector<std::string> send(std::string_view text,
                                std::string_view source = "vantae://localhost/index.html") {
    handle_page_message(core_, window_, source, text);
    drain();
    std::vector<std::string> page;
    page.swap(window_.page);
    return page;
  }

  void drain() {
    std::promise<void> done;
    // The marker task is posted behind every queued call, so once it has run, their answers are
    // waiting in the loop queue, and run_pending hands them to the page.
    core_.commands->post([&done] { done.set_value(); });
    done.get_future().wait();
    core_.loop->run_pending();
  }

  std::thread::id loop_thread_ = std::this_thread::get_id();
  AppContext context_;
  Builder builder_;
  RecordingWindow window_;
  ShellCore core_;
};

TEST_F(Core, AnswersOnlyTheAppsOwnPagesAndWellFormedCalls) {
  struct Case {
    const char* text;
    const char* source;
    std::vector<std::string> page;
  };
  const std::string own = "vantae://localhost/index.html";
  for (const Case& c : {
           // An empty source is refused just like a foreign origin. A message without an id, or
           // text that is not JSON, gets no answer at all. "silent" is rejected by the responder's
           // destructor because it never answered.
           Case{R"({"id":1,"command":"where"})",
                "https://evil.example/",
                {R"({"id":1,"err":"commands are only available to the application's own pages"})"}},
           Case{R"({"id":1,"command":"where"})",
                "",
                {R"({"id":1,"err":"commands are only available to the application's own pages"})"}},
           Case{R"({"id":2,"command":7})",
                own.c_str(),
                {R"({"id":2,"err":"malformed message from the page"})"}},
           Case{R"({"command":"where"})", own.c_str(), {}},
           Case{"not json", own.c_str(), {}},
           Case{R"({"id":3,"command":"getStatus"})",
                own.c_str(),
                {R"({"id":3,"err":"Command getStatus not found"})"}},
           Case{R"({"id":4,"command":"throw"})",
                own.c_str(),
                {R"({"id":4,"err":"command throw failed: boom"})"}},
           Case{R"({"id":5,"command":"silent"})",
                own.c_str(),
                {R"({"id":5,"err":"the command gave no answer"})"}},
       }) {
    EXPECT_EQ(send(c.text, c.source), c.page) << c.text << " from " << c.source;
  }
}

TEST_F(Core, RoutesCallsByPlacementWithTheWindowEachThreadMayUse) {
  // "where" is queued on the command thread, so it answers "queue"; "minimize" runs on the event
  // loop and reaches the window.
  EXPECT_EQ(send(R"({"id":1,"command":"where"})"),
            std::vector<std::string>{R"({"id":1,"ok":"queue"})"});
  EXPECT_EQ(send(R"({"id":2,"command":"minimize"})"),
            std::vector<std::string>{R"({"id":2,"ok":null})"});
  EXPECT_EQ(window_.minimized, 1);

  // A call on the event loop is answered ahead of a queued answer that waits for the loop.
  handle_page_message(core_, window_, "vantae://localhost/", R"({"id":5,"command":"where"})");
  // Waiting here ensures call 5 has finished on the command thread, so its answer already sits in
  // the loop queue before call 6 arrives.
  std::promise<void> ran;
  core_.commands->post([&ran] { ran.set_value(); });
  ran.get_future().wait();
  // Call 6 runs on the event loop and is answered at once; call 5's answer only arrives when drain
  // runs the loop queue, so 6 comes before 5.
  EXPECT_EQ(send(R"({"id":6,"command":"minimize"})"),
            (std::vector<std::string>{R"({"id":6,"ok":null})", R"({"id":5,"ok":"queue"})"}));

  // Queued calls are answered in order, behind each other, and a window operation from the
  // command thread is refused.
  builder_.invoke_handler(builder_.handler(), {});
  handle_page_message(core_, window_, "vantae://localhost/", R"({"id":3,"command":"minimize"})");
  handle_page_message(core_, window_, "vantae://localhost/", R"({"id":4,"command":"where"})");
  drain();
  EXPECT_EQ(
      window_.page,
      (std::vector<std::string>{
          R"({"id":3,"err":"window main can only be changed by a command that runs on the event loop"})",
          R"({"id":4,"ok":"queue"})"}));
  // The refused minimize never reached the window, so the count stays at the two earlier
  // successes.
  EXPECT_EQ(window_.minimized, 2);
}

TEST_F(Core, BuiltinsPassTheCapabilityGate) {
  struct Case {
    const char* text;
    const char* answer;
  };
  for (
      const Case& c : {
          // Every case can reuse id 1, because each send drains the queues and clears the page.
          Case{R"({"id":1,"command":"shell:app.version"})", R"({"id":1,"ok":"0.1.0"})"},
          Case{R"({"id":1,"command":"shell:window.title"})", R"({"id":1,"ok":"QEL Vantae"})"},
          Case{R"({"id":1,"command":"shell:window.inner_size"})",
               R"({"id":1,"ok":{"height":600,"width":800}})"},
          Case{R"({"id":1,"command":"shell:window.start_dragging"})",
               R"({"id":1,"err":"no primary mouse button is held on the window"})"},
          Case{
              R"({"id":1,"command":"shell:window.minimize"})",
              R"({"id":1,"err":"shell:window.minimize not allowed: the capability of window main does not grant it"})"},
          Case{
              R"({"id":1,"command":"shell:window.set_size","args":{"width":1,"height":1}})",
              R"({"id":1,"err":"shell:window.set_size not allowed: the capability of window main does not grant it"})"},
          Case{R"({"id":1,"command":"shell:window.explode"})",
               R"({"id":1,"err":"Command shell:window.explode not found"})"},
          Case{R"({"id":1,"command":"shell:event.emit","args":{}})",
               R"({"id":1,"err":"missing text argument event"})"},
      }) {
    EXPECT_EQ(send(c.text), std::vector<std::string>{c.answer}) << c.text;
  }
  // The refused minimize and set_size never reached the window.
  EXPECT_EQ(window_.minimized, 0);

  // A built-in is answered at once; the event it emits goes through the loop queue.
  EXPECT_EQ(send(R"({"id":2,"command":"shell:event.emit","args":{"event":"x","payload":[1]}})"),
            (std::vector<std::string>{R"({"id":2,"ok":null})", R"({"event":"x","payload":[1]})"}));

  // RecordingWindow still records posts after closing, so the page receives the built-in's
  // "closed" error.
  window_.open = false;
  EXPECT_EQ(send(R"({"id":3,"command":"shell:window.title"})"),
            std::vector<std::string>{R"({"id":3,"err":"window main is closed"})"});
}

TEST_F(Core, EventsFromAnyThreadArriveInOrderUntilTheLoopEnds) {
  // Emits from another thread only queue tasks; nothing reaches the page until run_pending runs on
  // the test thread.
  std::thread emitter([this] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(core_.app->emit("tick", Json{{"n", i}}));
  });
  emitter.join();
  // A payload that is not JSON is refused before anything is queued, so only the three ticks
  // arrive.
  EXPECT_FALSE(core_.app->emit_json("tick", "{oops"));
  core_.loop->run_pending();
  EXPECT_EQ(window_.page, (std::vector<std::string>{R"({"event":"tick","payload":{"n":0}})",
                                                    R"({"event":"tick","payload":{"n":1}})",
                                                    R"({"event":"tick","payload":{"n":2}})"}));
  // Once the queue is closed, post returns false and every later emit fails with this message.
  core_.loop->close();
  auto late = core_.app->emit("tick", Json());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the event loop has ended; event tick was not sent");
}

}  // namespace
}  // namespace shell
