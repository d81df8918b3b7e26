/*
 * Dispatches the page's calls by exact name through one fixed table of ten commands. Each command
 * turns its Invocation into an Answer: either compact JSON text or an error message.
 * invoke_handler then delivers that Answer once through the responder. Commands that need
 * PatchState fetch it from the invocation's state store and reject when it is absent. An
 * allocation failure inside any command body becomes an "out of memory" rejection. The same table
 * also tells the shell which thread runs each name.
 */
#include "commands.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "allocation_guard.h"
#include "config.h"
#include "launch.h"
#include "patch_runner.h"
#include "status.h"
#include "vantae/utf8.h"

namespace launcher {
namespace {

// A command's answer: its result as compact JSON text, or the message to reject with.
using Answer = vantae::Result<std::string>;

// JSON's literal spellings of a boolean, returned as views of string literals.
std::string_view json_bool(bool value) { return value ? "true" : "false"; }

Answer message_of(const vantae::Error& error) {
  return vantae::fail(vantae::error_to_string(error));
}

vantae::Result<std::shared_ptr<PatchState>> patch_state(const shell::Invocation& invocation) {
  auto state = invocation.state.get<PatchState>();
  // Only a launcher that forgot to register its state gets here; say so instead of crashing.
  if (!state) {
    return vantae::fail("state not managed for command `" + invocation.command +
                        "`: PatchState was never registered");
  }
  return state;
}

// A failing build_status becomes the rejection message; otherwise the report's JSON text is the
// result.
Answer status_answer(bool patching) {
  auto status = build_status(patching);
  if (!status) return message_of(status.error());
  return to_json(*status);
}

Answer bool_answer(const vantae::Result<bool>& result) {
  if (!result) return message_of(result.error());
  return std::string(json_bool(*result));
}

// Commands with no value resolve with the JSON literal null, which the tests see as the text
// "null".
Answer null_answer(const vantae::Result<void>& result) {
  if (!result) return message_of(result.error());
  return std::string("null");
}

Answer get_status_command(shell::Invocation& invocation) {
  auto state = patch_state(invocation);
  if (!state) return message_of(state.error());
  return status_answer((*state)->is_running());
}

// The argument is read and parsed before the state is fetched or anything is saved, so malformed
// arguments reject without touching the settings file. Only argument and parse errors get the
// invalid-args wrapper naming the key and command; state and save errors pass through as they are.
Answer save_config_command(shell::Invocation& invocation) {
  constexpr std::string_view kKey = "config";
  auto invalid = [&](const vantae::Error& cause) -> Answer {
    return vantae::fail(shell::invalid_args_message(kKey, invocation.command, cause.message()));
  };
  auto value = invocation.argument(kKey);
  if (!value) return invalid(value.error());
  auto config = config_from_json(**value);
  if (!config) return invalid(config.error());
  auto state = patch_state(invocation);
  if (!state) return message_of(state.error());

  // After a successful save the answer is a fresh status report, not the saved config itself.
  if (auto saved = save_config(std::move(*config)); !saved) return message_of(saved.error());
  return status_answer((*state)->is_running());
}

Answer start_patch_command(shell::Invocation& invocation) {
  auto state = patch_state(invocation);
  if (!state) return message_of(state.error());
  return bool_answer(start_patch(invocation.app, **state));
}

Answer pause_patch_command(shell::Invocation& invocation) {
  auto state = patch_state(invocation);
  if (!state) return message_of(state.error());
  return bool_answer(pause_patch(**state));
}

// These four commands use neither the invocation's arguments nor its state.
Answer play_command(shell::Invocation&) { return bool_answer(play()); }
Answer test_center_command(shell::Invocation&) { return bool_answer(test_center()); }
Answer settings_app_command(shell::Invocation&) { return bool_answer(settings_app()); }
Answer open_config_command(shell::Invocation&) { return null_answer(open_config()); }

Answer minimize_window_command(shell::Invocation& invocation) {
  return null_answer(invocation.window.minimize());
}

Answer close_window_command(shell::Invocation& invocation) {
  return null_answer(invocation.window.request_close());
}

struct Command {
  std::string_view name;
  Answer (*run)(shell::Invocation&);
  // Defaults to the command thread, so only entries that name kEventLoop differ.
  shell::CommandThread thread = shell::CommandThread::kCommandThread;
};

constexpr std::array<Command, 10> kCommands{{
    {"get_status", get_status_command},
    {"save_config", save_config_command},
    {"start_patch", start_patch_command},
    {"pause_patch", pause_patch_command},
    {"play", play_command},
    {"test_center", test_center_command},
    {"settings_app", settings_app_command},
    {"open_config", open_config_command},
    {"minimize_window", minimize_window_command, shell::CommandThread::kEventLoop},
    {"close_window", close_window_command, shell::CommandThread::kEventLoop},
}};

}  // namespace

bool invoke_handler(shell::Invocation& invocation) {
  for (const Command& command : kCommands) {
    // Lookup is linear and by exact, case-sensitive equality, so "Play" or "get_status " matches
    // nothing.
    if (command.name != invocation.command) continue;
    // A std::bad_alloc or std::length_error thrown by the body becomes an ordinary rejection with
    // kOutOfMemoryMessage. Other exceptions are not caught here.
    Answer answer =
        unless_out_of_memory([&] { return command.run(invocation); },
                             [] { return Answer(vantae::fail(std::string(kOutOfMemoryMessage))); });
    // Exactly one of resolve or reject is called for each recognised name.
    if (answer) {
      invocation.responder.resolve(std::move(*answer));
    } else {
      // The message is sent as a JSON string, which must be valid UTF-8.
      invocation.responder.reject(shell::Json(vantae::to_lossy_utf8(answer.error().message())));
    }
    // True even when the command failed. It only means the name was found; names not in the table
    // return false.
    return true;
  }
  return false;
}

// Uses the same table as invoke_handler, so an unknown name also goes to the command thread. It
// queues behind earlier calls there before the shell rejects it.
shell::CommandThread command_thread(std::string_view command) {
  for (const Command& known : kCommands) {
    if (known.name == command) return known.thread;
  }
  return shell::CommandThread::kCommandThread;
}

}  // namespace launcher
