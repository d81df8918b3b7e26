#pragma once

// The command layer: the ten commands that the page can call, dispatched by exact name.

#include "shell/shell.h"

namespace launcher {

/// Runs the command that `invocation` names and answers through its responder. Returns true for
/// each of the ten command names (whether the command then succeeded or failed) and false for
/// any other name, which the shell rejects with "Command {} not found".
bool invoke_handler(shell::Invocation& invocation);

}  // namespace launcher
