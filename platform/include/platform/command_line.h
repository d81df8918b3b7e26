#pragma once

// The program's command line as UTF-8 text.

#include <string>
#include <vector>

namespace platform {

/// The arguments the program was started with, the program's own name first, each as UTF-8 text.
/// On POSIX these are `argv` as given; on Windows they come from the system's wide command line,
/// since `argv` there is in the local code page and loses every character outside it.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

}  // namespace platform
