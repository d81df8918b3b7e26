#pragma once

// The command layer: the ten commands that the page can call, dispatched by exact name.

#include <string_view>

#include "shell/shell.h"

namespace launcher {

/// Runs the command that `invocation` names and answers through its responder. Returns true for
/// each of the ten command names (whether the command then succeeded or failed) and false for
/// any other name, which the shell rejects with "Command {} not found".
bool invoke_handler(shell::Invocation& invocation);

/// Where the shell runs `command`: `minimize_window` and `close_window` act on the window, so on
/// the event loop at once; every other name, known or not, on the command thread in the order
/// of the page's calls.
shell::CommandThread command_thread(std::string_view command);

}  // namespace launcher
