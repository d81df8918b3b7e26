#pragma once

// The shell's own built-in commands, the same on every engine: their table, the permission gate
// in front of them and their answers. What a command needs of the window it asks of the
// engine's PageWindow.

#include <optional>
#include <string>
#include <string_view>

#include "shell/descriptor.h"
#include "shell/shell.h"
#include "shell_core.h"

namespace shell {

/// Why built-in command `name` (without kBuiltinPrefix) may not run for window `window`, or
/// nothing when it may. `known` tells whether the shell has such a command.
std::optional<std::string> builtin_refusal(const AppContext& context, std::string_view window,
                                           std::string_view name, bool known);

/// Runs built-in command `name` (without the prefix) for `window` with `args`, after checking
/// that the window's capability grants it, and answers through `responder`. On the event loop.
void run_builtin(ShellCore& core, PageWindow& window, std::string_view name, const Json& args,
                 Responder& responder);

}  // namespace shell
