// Feeds arbitrary argument vectors to the patcher's command-line parser. The first byte picks
// the context (bit 0: the key variable exists and is the last piece; bits 1-2: styling); the
// rest is split on NUL bytes into arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> argv = {"vantae-patcher"};
  std::string piece;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      argv.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(data[i]));
    }
  }
  argv.push_back(piece);

  vantae::ParseContext context;
  if ((flags & 1) != 0 && argv.size() > 1) {
    context.env_public_key = argv.back();
    argv.pop_back();
  }
  context.color_help = (flags & 2) != 0;
  context.color_errors = (flags & 4) != 0;

  const vantae::ParseOutcome outcome = vantae::parse_args(argv, context);
  if (const auto* args = std::get_if<vantae::Args>(&outcome)) {
    if (args->install_dir.empty()) __builtin_trap();
    if (args->state_dir && args->state_dir->empty()) __builtin_trap();
  } else if (const auto* help = std::get_if<vantae::HelpRequest>(&outcome)) {
    if (help->text.empty() || help->text.back() != '\n') __builtin_trap();
  } else {
    const auto& error = std::get<vantae::UsageError>(outcome);
    if (error.text.find("error:") == std::string::npos || error.text.back() != '\n') {
      __builtin_trap();
    }
  }
  return 0;
}
