#pragma once

// The text form of an argument vector on Windows, where a child receives one command line and
// splits it itself. Pure text, so that the rule can be checked on any system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// `arg` as one argument of a command line, so that the usual splitting (CommandLineToArgvW and
/// the C runtime's own) gives it back unchanged: enclosed in double quotes when it is empty or
/// holds a space, tab, line feed or vertical tab; a double quote and the backslashes before it
/// are escaped, as are the backslashes before a closing quote.
std::string quote_windows_argument(std::string_view arg);

/// The command line for `argv` (the program's own name first, then the arguments), or nullopt
/// when no command line gives `argv` back: an item holds a NUL, or the program's name holds a
/// double quote (the first item is split by its own rule, in which quotes cannot be escaped).
std::optional<std::string> windows_command_line(const std::vector<std::string>& argv);

}  // namespace platform
