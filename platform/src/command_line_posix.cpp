/*
 * Copies POSIX argv unchanged into strings, taking its bytes as the UTF-8 arguments.
 */
#include "platform/command_line.h"

namespace platform {

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  // Stops early at a null entry, so argv is never read past its terminator even when argc claims
  // more.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace platform
