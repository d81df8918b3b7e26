/*
 * Tests the patch runner's pure helpers and how it answers once the child slot's lock is broken.
 * `patcher_arguments` is checked for its fixed order and its trimming of the key. `relay_payload`
 * is checked for when a line becomes a parsed JSON value and when it becomes a text event, on each
 * stream. `start_patch`, `pause_patch` and `watch_patcher_exit` are then run against a slot that a
 * failed holder broke, and each must report or end without touching a child.
 */
#include "patch_runner.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "fake_shell.h"
#include "patch_runner_test_support.h"

namespace launcher {
namespace {

using testing::PatchRunnerTest;

TEST(PatcherArguments, FollowTheFixedOrder) {
  const std::vector<std::string> base{"--install-dir", "game dir", "--server",       "http://s",
                                      "--channel",     "beta",     "--json-progress"};
  struct Case {
    std::string key;
    bool prune;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"", false, {}},
      {"   ", false, {}},
      {"\u3000\u00a0\t", true, {"--prune"}},  // Unicode white space only counts as no key
      {"  K+/=\n", false, {"--trusted-public-key", "K+/="}},
      {"\u2003K K\u2003", true, {"--trusted-public-key", "K K", "--prune"}},
  };
  for (const auto& c : cases) {
    LauncherConfig config;
    config.install_dir = "game dir";
    config.server = "http://s";
    config.channel = "beta";
    config.trusted_public_key = c.key;
    config.prune = c.prune;
    // Every case shares the seven fixed arguments; only the key pair and "--prune" vary, and they
    // come in that order.
    auto expected = base;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(patcher_arguments(config), expected) << "key '" << c.key << "'";
  }
}

TEST(RelayPayload, StdoutLines) {
  struct Case {
    std::string line;
    std::optional<std::string> sent;  // compact text, nullopt when nothing is sent
  };
  // A line that parses whole as JSON is re-serialized compactly with its keys sorted. A duplicate
  // key keeps its last value. A number above the unsigned 64-bit range becomes a double. A line
  // with trailing text, a leading byte-order mark or a form feed stays a plain "stdout" line.
  // Blank lines, including Unicode white space, send nothing.
  const Case cases[] = {
      {R"({"type":"file_start","path":"a/b","total_bytes":5})",
       R"({"path":"a/b","total_bytes":5,"type":"file_start"})"},
      {R"(   { "b" : 1, "a" : [ 1 , 2 ] }  )", R"({"a":[1,2],"b":1})"},
      {R"({"a":1} trailing)", R"({"line":"{\"a\":1} trailing","type":"stdout"})"},
      {"42", "42"},
      {R"("text")", R"("text")"},
      {"null", "null"},
      {"ok       data/file.bin", R"({"line":"ok       data/file.bin","type":"stdout"})"},
      {"  spaced  ", R"({"line":"  spaced  ","type":"stdout"})"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\u3000\u2028", std::nullopt},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"0.1", "0.1"},
      {R"({"s":"\u00e9\/\u0001"})", "{\"s\":\"\xC3\xA9/\\u0001\"}"},
      // A byte-order mark is not JSON white space.
      {"\xEF\xBB\xBF{}", "{\"line\":\"\xEF\xBB\xBF{}\",\"type\":\"stdout\"}"},
      // JSON white space only: a form feed before the value is not.
      {"\f{}", R"({"line":"\f{}","type":"stdout"})"},
      {std::string("{}\0{}", 5), R"({"line":"{}\u0000{}","type":"stdout"})"},
      {std::string(127, '[') + std::string(127, ']'),
       std::string(127, '[') + std::string(127, ']')},
  };
  for (const auto& c : cases) {
    auto payload = relay_payload(c.line, StreamKind::kStdout);
    if (!c.sent) {
      EXPECT_FALSE(payload) << c.line;
    } else {
      ASSERT_TRUE(payload) << c.line;
      EXPECT_EQ(payload->dump(), *c.sent) << c.line;
    }
  }
  // Nesting that deep is passed on as a plain line, not parsed.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto payload = relay_payload(deep, StreamKind::kStdout);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["type"], "stdout");
}

TEST(RelayPayload, StderrLinesAreAlwaysText) {
  EXPECT_EQ(relay_payload(R"({"type":"done"})", StreamKind::kStderr)->dump(),
            R"({"line":"{\"type\":\"done\"}","type":"stderr"})");
  EXPECT_EQ(relay_payload("Error: boom", StreamKind::kStderr)->dump(),
            R"({"line":"Error: boom","type":"stderr"})");
  EXPECT_FALSE(relay_payload("   ", StreamKind::kStderr));
}

TEST_F(PatchRunnerTest, BrokenLock) {
  configure(program_that_exits());
  try {
    // The guard leaves its scope by the exception, which breaks the lock for good.
    auto guard = state_.child_slot->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
  EXPECT_FALSE(state_.is_running());

  auto started = start_patch(app_, state_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), kPoisoned);

  // `pause_patch` sets the flag before it takes the lock, so the flag is true even though the call
  // fails.
  state_.paused_flag->store(false);
  auto paused = pause_patch(state_);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), kPoisoned);
  EXPECT_TRUE(state_.paused_flag->load());

  // A watcher on a broken slot ends without sending anything.
  watch_patcher_exit(app_, state_.child_slot, state_.paused_flag);
  EXPECT_EQ(patch_event_texts(),
            (std::vector<std::string>{R"({"line":"Starting beta","type":"start"})"}));
}

}  // namespace
}  // namespace launcher
