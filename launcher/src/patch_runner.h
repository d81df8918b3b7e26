#pragma once

// The patch runner: starts the patcher as a child, relays its output lines to the page as
// "patch-event", watches for its end and then sends the end event and a fresh
// "status-update"; pauses a run by stopping the child.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "platform/process.h"
#include "shell/shell.h"
#include "vantae/error.h"

namespace launcher {

/// The slot for the running patcher child behind a mutex. The lock breaks for good when a
/// holder leaves its scope by an exception; every later lock then reports it as broken.
class ChildSlot {
 public:
  /// Holds the lock for as long as it lives.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    /// Whether the lock was broken when it was taken.
    [[nodiscard]] bool poisoned() const { return poisoned_; }
    /// The slot's content. Usable even on a broken lock; callers check `poisoned` first.
    std::optional<platform::Process>& operator*() { return slot_->child_; }
    std::optional<platform::Process>* operator->() { return &slot_->child_; }
    /// Releases the lock before the guard is dropped.
    void unlock();

   private:
    friend class ChildSlot;
    explicit Guard(ChildSlot& slot);
    ChildSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_at_entry_;
  };

  /// Takes the lock; check `Guard::poisoned` before using the content.
  Guard lock();

 private:
  std::mutex mutex_;
  std::optional<platform::Process> child_;
  bool poisoned_ = false;  // guarded by mutex_
};

/// The record of the running patch, shared by the command layer and the run's threads.
struct PatchState {
  std::shared_ptr<ChildSlot> child_slot = std::make_shared<ChildSlot>();
  std::shared_ptr<std::atomic<bool>> paused_flag = std::make_shared<std::atomic<bool>>(false);

  /// Whether the slot holds a child (running or ended but not yet seen); false when the
  /// lock is broken.
  [[nodiscard]] bool is_running() const;
};

/// Which of the child's streams a relay reads.
enum class StreamKind { kStdout, kStderr };

/// The message of a broken lock; releases the lock that it is handed.
std::string lock_error_to_string(ChildSlot::Guard&& broken);

/// The patcher's argument vector for `config`: install dir, server, channel, JSON progress,
/// then the trimmed key when it is not empty, then "--prune" when pruning is on.
std::vector<std::string> patcher_arguments(const LauncherConfig& config);

/// Starts a patch run: refuses while a child is held ("Patch already running"), checks the
/// patcher exists ("Patcher not found: {}"), sends the "start" event, starts the child and its
/// two relays and exit watcher. Answers true, or the error with the message for the page.
vantae::Result<bool> start_patch(const std::shared_ptr<shell::AppHandle>& app,
                                 const PatchState& state);

/// Asks the running child to stop: sets the paused flag first, then terminates the child with
/// exit code 1. Answers true when a child was stopped, false when none was held.
vantae::Result<bool> pause_patch(const PatchState& state);

/// Starts the detached relay thread for the child's standard output.
void spawn_stdout_reader(std::shared_ptr<shell::AppHandle> app, platform::ReadPipe pipe);
/// Starts the detached relay thread for the child's standard error.
void spawn_stderr_reader(std::shared_ptr<shell::AppHandle> app, platform::ReadPipe pipe);

/// The longest line that a relay passes on whole. A longer line is cut: its first bytes up to
/// this bound (fewer where the bound falls inside a UTF-8 character) are sent with
/// `kCutLineMarker` after them as a "stdout" or "stderr" text event, whatever they hold, and the
/// rest up to the next line break is skipped unread into memory. So a relay holds at most
/// about this much of a line, whatever the patcher writes; the patcher's own lines are far
/// shorter.
inline constexpr std::size_t kMaxRelayLine = std::size_t{1} << 20;

/// What follows the kept part of a line that was cut.
inline constexpr std::string_view kCutLineMarker = " [line cut: longer than 1048576 bytes]";

/// The relay thread's body: sends each non-blank UTF-8 line of `pipe` as a "patch-event"
/// until the end of the stream, a read failure or a line that is not UTF-8 (of a cut line, the
/// part that is sent). A failure to allocate ends it as a read failure does.
void relay_patcher_output(const std::shared_ptr<shell::AppHandle>& app, platform::ReadPipe pipe,
                          StreamKind kind);

/// The "patch-event" payload for one relayed line (nullopt for a blank line): for standard
/// output a line that reads as one JSON value is that value, else a "stdout" event; standard
/// error lines are always "stderr" events.
std::optional<shell::Json> relay_payload(std::string_view line, StreamKind kind);

/// The exit watcher's body: polls the slot every 100 ms until its child has ended, empties the
/// slot, sends the end event ("paused", "error" or "done" with the code) and then
/// "status-update" with a fresh status report.
void watch_patcher_exit(const std::shared_ptr<shell::AppHandle>& app,
                        const std::shared_ptr<ChildSlot>& child_slot,
                        const std::shared_ptr<std::atomic<bool>>& paused_flag);

}  // namespace launcher
