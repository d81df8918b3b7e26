/*
 * Runs the patcher as a child process and relays its output to the page as "patch-event" events.
 * start_patch loads the config, starts the patcher with piped stdout and stderr, and stores it in
 * the shared ChildSlot. It then starts detached threads: a reader per stream and one exit watcher.
 * The readers split their stream into lines, sending stdout lines that parse as JSON as events and
 * everything else as text. The watcher polls the slot until the child ends, clears it, reports
 * done, error or paused from the shared flag that pause_patch sets, then sends a status update. A
 * Guard marks the slot poisoned when its holder leaves by an exception, and every function here
 * that takes the slot then gives up.
 */
#include "patch_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "allocation_guard.h"
#include "launch.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "status.h"
#include "vantae/json_read.h"
#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace launcher {
namespace {

using shell::Json;

// Each pipe read takes at most 8 KiB, so pending holds at most the line bound plus one read.
constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr auto kExitPoll = std::chrono::milliseconds(100);

// A line is an event when it reads as one JSON value; anything else is passed on as text.
std::optional<Json> parse_json_line(std::string_view line) {
  auto value = vantae::read_json(line);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A UTF-8 continuation byte has the form 10xxxxxx; the 0xC0 mask keeps the top two bits.
bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

const char* stream_name(StreamKind kind) {
  return kind == StreamKind::kStdout ? "stdout" : "stderr";
}

// A failed emit is ignored, so a page that cannot receive does not stop the relay or the watcher.
void emit_ignoring_failure(const std::shared_ptr<shell::AppHandle>& app, std::string_view event,
                           const Json& payload) {
  (void)app->emit(event, payload);
}

[[noreturn]] void fatal_spawn_thread() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

// The thread is detached and never joined; it lives on what its lambda captures.
void start_detached(std::function<void()> body) {
  auto thread = platform::Thread::start({}, std::move(body));
  if (!thread) fatal_spawn_thread();
  thread->detach();
}

// Sends one line; false when the relay must end (a line that is not UTF-8). A line past the
// bound is sent cut, as text.
bool relay_line(const std::shared_ptr<shell::AppHandle>& app, std::string_view line,
                StreamKind kind) {
  // The cut steps back from index kMaxRelayLine, which exists because the line is longer, until
  // that byte starts a character. For example, if the two bytes at kMaxRelayLine-1 and
  // kMaxRelayLine continue a character begun at kMaxRelayLine-2, keep ends at kMaxRelayLine-2.
  if (line.size() > kMaxRelayLine) {
    std::size_t keep = kMaxRelayLine;
    while (keep > 0 && is_utf8_continuation(line[keep])) --keep;
    line = line.substr(0, keep);
    if (!vantae::is_valid_utf8(line)) return false;
    std::string cut(line);
    // A cut line always goes out as text with the marker, never as JSON, even on stdout.
    cut += kCutLineMarker;
    emit_ignoring_failure(app, "patch-event",
                          Json{{"line", std::move(cut)}, {"type", stream_name(kind)}});
    return true;
  }
  if (!vantae::is_valid_utf8(line)) return false;
  // relay_payload gives nothing for a blank line, which is then skipped, though relaying goes on.
  if (auto payload = relay_payload(line, kind)) emit_ignoring_failure(app, "patch-event", *payload);
  return true;
}

// The length of the line still open at the end of `pending`, without a "\r" that a "\n" may
// yet follow.
std::size_t open_line_length(std::string_view pending) {
  // For "abc\r" this gives 3: the "\r" is not counted, because it may be the first half of a
  // "\r\n" split across two reads.
  return pending.size() - (!pending.empty() && pending.back() == '\r' ? 1 : 0);
}

void relay_lines(const std::shared_ptr<shell::AppHandle>& app, platform::ReadPipe& pipe,
                 StreamKind kind) {
  std::string pending;      // the start of the line not yet ended, at most the bound and a read
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line break
  bool skipping = false;    // the rest of a cut line is read up to its line break and dropped
  char buffer[kReadBuffer];
  for (;;) {
    auto n = pipe.read(buffer, sizeof buffer);
    // A read error ends the relay at once, and any open line is dropped.
    if (!n) return;
    if (*n == 0) {
      if (!pending.empty()) relay_line(app, pending, kind);
      return;
    }
    std::string_view chunk(buffer, *n);
    // While skipping, bytes up to and including the next "\n" are dropped; a chunk with no "\n" is
    // dropped whole.
    if (skipping) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) continue;
      chunk.remove_prefix(nl + 1);
      skipping = false;
    }
    pending.append(chunk);
    std::size_t start = 0;
    // The search starts at scanned, so bytes already known to hold no break are not searched
    // again.
    for (std::size_t nl; (nl = pending.find('\n', scanned)) != std::string::npos;) {
      std::size_t end = nl;
      // The end > start test keeps an empty line, "\n" alone, from looking before its own start.
      if (end > start && pending[end - 1] == '\r') --end;
      // A line that is not UTF-8 ends the whole relay; the rest of the stream is never read.
      if (!relay_line(app, std::string_view(pending).substr(start, end - start), kind)) return;
      start = nl + 1;
      scanned = start;
    }
    // Erasing the lines already sent leaves only the open line, and that line has no "\n", so all
    // of it counts as scanned.
    pending.erase(0, start);
    scanned = pending.size();
    // An open line already past the bound with no break yet is sent cut now; its rest, up to the
    // next "\n", is skipped.
    if (open_line_length(pending) > kMaxRelayLine) {
      if (!relay_line(app, pending, kind)) return;
      pending.clear();
      scanned = 0;
      skipping = true;
    }
  }
}

}  // namespace

// The constructor takes the mutex and copies the poisoned state as it was on entry. It also
// records the count of exceptions in flight, so the destructor can tell a new one.
ChildSlot::Guard::Guard(ChildSlot& slot)
    : slot_(&slot),
      lock_(slot.mutex_),
      poisoned_(slot.poisoned_),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

ChildSlot::Guard::Guard(Guard&& other) noexcept
    : slot_(other.slot_),
      lock_(std::move(other.lock_)),
      poisoned_(other.poisoned_),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

ChildSlot::Guard::~Guard() {
  // A holder that leaves by an exception may have left the slot half-changed.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    slot_->poisoned_ = true;
  }
}

void ChildSlot::Guard::unlock() {
  if (lock_.owns_lock()) lock_.unlock();
}

ChildSlot::Guard ChildSlot::lock() { return Guard(*this); }

bool PatchState::is_running() const {
  auto guard = child_slot->lock();
  // A poisoned slot reads as not running.
  if (guard.poisoned()) return false;
  return guard->has_value();
}

// The guard is unlocked here, before the error text travels back to the caller.
std::string lock_error_to_string(ChildSlot::Guard&& broken) {
  broken.unlock();
  return "poisoned lock: another task failed inside";
}

// For install_dir "/g", server "s", channel "live", a blank key and no prune, the list has seven
// items ending in --json-progress. A key adds two items and prune one more.
std::vector<std::string> patcher_arguments(const LauncherConfig& config) {
  std::vector<std::string> args{"--install-dir",  config.install_dir, "--server",
                                config.server,    "--channel",        config.channel,
                                "--json-progress"};
  // The key is trimmed first, so a key of only Unicode spaces is treated as none.
  std::string key = vantae::trim_unicode_space(config.trusted_public_key);
  if (!key.empty()) {
    args.emplace_back("--trusted-public-key");
    args.push_back(std::move(key));
  }
  if (config.prune) args.emplace_back("--prune");
  return args;
}

vantae::Result<bool> start_patch(const std::shared_ptr<shell::AppHandle>& app,
                                 const PatchState& state) {
  if (state.is_running()) return vantae::fail("Patch already running");

  auto config = load_config();
  if (!config) return tl::unexpected(config.error());

  if (!platform::path_exists(vantae::path_from_utf8(config->patcher_path))) {
    return vantae::fail("Patcher not found: " + config->patcher_path);
  }

  platform::ProcessOptions options;
  options.program = config->patcher_path;
  options.args = patcher_arguments(*config);
  options.working_dir = working_folder_of(config->patcher_path);
  options.stdin_mode = platform::Stdio::kNull;
  options.stdout_mode = platform::Stdio::kPipe;
  options.stderr_mode = platform::Stdio::kPipe;
  options.no_window = true;

  // The flag is cleared before the start, so a pause from an earlier run cannot make this run's
  // end read as paused.
  state.paused_flag->exchange(false);
  emit_ignoring_failure(app, "patch-event",
                        Json{{"line", "Starting " + config->channel}, {"type", "start"}});

  auto child = platform::Process::start(options);
  if (!child) return vantae::fail(vantae::error_to_string(child.error()));
  // Both pipe ends are taken out of the process before it moves into the slot, so the readers own
  // them.
  auto out = child->take_stdout();
  auto err = child->take_stderr();

  {
    auto guard = state.child_slot->lock();
    // On a broken lock the child, its record and both pipe ends are dropped here: the
    // process runs on untracked, with no relay and no watcher.
    if (guard.poisoned()) return vantae::fail(lock_error_to_string(std::move(guard)));
    *guard = std::move(*child);
  }

  if (out) spawn_stdout_reader(app, std::move(*out));
  if (err) spawn_stderr_reader(app, std::move(*err));
  // The watcher shares ownership of the slot and the flag, so both stay alive for as long as it
  // polls.
  start_detached([app, slot = state.child_slot, flag = state.paused_flag] {
    watch_patcher_exit(app, slot, flag);
  });
  return true;
}

vantae::Result<bool> pause_patch(const PatchState& state) {
  // The flag is set before the terminate, so the watcher, which reads it only after the child has
  // ended, reports "paused". With no child, false is returned and the flag stays set until the
  // next start clears it.
  state.paused_flag->exchange(true);
  auto guard = state.child_slot->lock();
  if (guard.poisoned()) return vantae::fail(lock_error_to_string(std::move(guard)));
  if (!guard->has_value()) return false;
  auto terminated = (*guard)->terminate(1);
  if (!terminated) return vantae::fail(vantae::error_to_string(terminated.error()));
  return true;
}

void spawn_stdout_reader(std::shared_ptr<shell::AppHandle> app, platform::ReadPipe pipe) {
  start_detached([app = std::move(app),
                  pipe = std::make_shared<platform::ReadPipe>(std::move(pipe))]() mutable {
    relay_patcher_output(app, std::move(*pipe), StreamKind::kStdout);
  });
}

void spawn_stderr_reader(std::shared_ptr<shell::AppHandle> app, platform::ReadPipe pipe) {
  start_detached([app = std::move(app),
                  pipe = std::make_shared<platform::ReadPipe>(std::move(pipe))]() mutable {
    relay_patcher_output(app, std::move(*pipe), StreamKind::kStderr);
  });
}

std::optional<Json> relay_payload(std::string_view line, StreamKind kind) {
  if (vantae::is_blank_unicode(line)) return std::nullopt;
  if (kind == StreamKind::kStdout) {
    // Only stdout lines can become events; a stderr line that is valid JSON still goes out as
    // text.
    if (auto value = parse_json_line(line)) return value;
    return Json{{"line", line}, {"type", "stdout"}};
  }
  return Json{{"line", line}, {"type", "stderr"}};
}

void relay_patcher_output(const std::shared_ptr<shell::AppHandle>& app, platform::ReadPipe pipe,
                          StreamKind kind) {
  // Running out of memory inside the relay ends it with nothing sent, and the pipe is closed
  // either way.
  unless_out_of_memory([&] { relay_lines(app, pipe, kind); }, [] {});
  pipe.close();
}

void watch_patcher_exit(const std::shared_ptr<shell::AppHandle>& app,
                        const std::shared_ptr<ChildSlot>& child_slot,
                        const std::shared_ptr<std::atomic<bool>>& paused_flag) {
  std::int32_t code = 0;
  for (;;) {
    {
      auto guard = child_slot->lock();
      if (guard.poisoned()) return;
      if (guard->has_value()) {
        // try_wait gives an optional code: empty while the child runs. A try_wait error is treated
        // like a running child and polled again.
        auto ended = (*guard)->try_wait();
        if (ended && *ended) {
          code = static_cast<std::int32_t>(**ended);
          // Emptying the slot makes is_running false, so a new patch may start.
          guard->reset();
          break;
        }
      }
    }
    // The sleep happens outside the lock, so start and pause can take the slot between polls.
    std::this_thread::sleep_for(kExitPoll);
  }

  // exchange reads and clears the flag in one step, ready for the next run.
  const bool paused = paused_flag->exchange(false);
  // A pause wins over the exit code: a stopped child that exits with 1 while the flag is set
  // reports "paused". Otherwise 0 reports "done" and any other code "error".
  const char* type = paused ? "paused" : (code != 0 ? "error" : "done");
  emit_ignoring_failure(app, "patch-event", Json{{"code", code}, {"type", type}});

  // A report that cannot get its memory is one that cannot be built: nothing is sent.
  unless_out_of_memory(
      [&] {
        auto status = build_status(false);
        if (!status) return;
        // Sent as text so that the report keeps its members in declared order.
        (void)app->emit_json("status-update", to_json(*status));
      },
      [] {});
}

}  // namespace launcher
