#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vantae/key_rules.h"

namespace vantae {

/// The patcher's parsed command line, one field per option, in help order.
struct Args {
  /// --install-dir: the install folder; never empty.
  std::filesystem::path install_dir;
  /// --server: the patch server's base address, exactly as written (may be empty).
  std::string server;
  /// --channel: the release channel, "live" when absent.
  std::string channel = "live";
  /// --trusted-public-key, else VANTAE_MANIFEST_PUBLIC_KEY when that variable exists (even empty).
  std::optional<std::string> trusted_public_key;
  /// --prune given.
  bool prune = false;
  /// --json-progress given: the output is one JSON event a line.
  bool json_progress = false;
  /// --state-dir: where the install state file lives instead of the default; never empty.
  std::optional<std::filesystem::path> state_dir;
};

/// The environment variable that supplies the trusted key when the option is absent.
inline constexpr std::string_view kPublicKeyEnv = "VANTAE_MANIFEST_PUBLIC_KEY";

/// `-h` or `--help` was given: `text` is the help to print on standard output (status 0).
struct HelpRequest {
  std::string text;
};

/// The command line is wrong: `text` is the whole message for standard error (status 2).
struct UsageError {
  std::string text;
};

/// What parsing produced: the arguments to run with, a help request or a usage error.
using ParseOutcome = std::variant<Args, HelpRequest, UsageError>;

/// What the parser reads besides the argument vector; filled from the process by
/// `parse_command_line`, given directly in tests.
struct ParseContext {
  /// The raw value of VANTAE_MANIFEST_PUBLIC_KEY, or nullopt when the variable does not exist.
  std::optional<std::string> env_public_key{};
  /// Style the help with colour and emphasis (standard output is a terminal).
  bool color_help = false;
  /// Style usage errors with colour and emphasis (standard error is a terminal).
  bool color_errors = false;
  /// How the started program's name is cut from its path (also at "\" under Windows rules).
  NameRules name_rules = kHostNameRules;
  /// The program's own file name, which under Windows rules stands in for a started name
  /// without an extension ("vantae-patcher" typed at a console); empty when unknown.
  std::string executable_name{};
};

/// Parses `argv` (the first element is the program as started) into `Args`. Pure: it prints
/// nothing, exits never and reads nothing but its arguments.
ParseOutcome parse_args(std::span<const std::string> argv, const ParseContext& context);

/// `parse_args` over the process's own argument vector, environment and terminals.
ParseOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace vantae
