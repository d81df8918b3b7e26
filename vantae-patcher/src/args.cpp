/*
 * Turns the patcher's command line into Args, a help text or a usage error, all as a ParseOutcome.
 * The kOptions table, indexed by the Field enum, drives parsing, the help listing and the
 * required-option check alike. Parser walks the arguments once, marks each option it meets in
 * seen_ and fills Args, then applies the environment fallback for the trusted key and checks the
 * required options. parse_command_line gathers the arguments, the key's environment variable,
 * whether each output stream is a terminal and the executable's file name into a ParseContext,
 * then hands over to parse_args.
 */
#include "args.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

constexpr std::string_view kCommandName = "vantae-patcher";
constexpr std::string_view kAbout = "Patch or repair a local install from an Vantae patch server";

// kPath values are converted with path_from_utf8 and must not be empty, kText values must be valid
// UTF-8, and kFlag options take no value.
enum class ValueKind { kPath, kText, kFlag };

struct OptionSpec {
  std::string_view name;        // without the leading "--"
  std::string_view value_name;  // empty for a flag
  ValueKind kind;
};

// In the order of the fields of Args, which is also the order of the help.
enum Field : std::size_t {
  kInstallDir,
  kServer,
  kChannel,
  kTrustedPublicKey,
  kPrune,
  kJsonProgress,
  kStateDir,
  // Sizes kOptions and seen_; because kOptions is indexed by Field, it must list one entry per
  // field in this order.
  kFieldCount
};

constexpr std::array<OptionSpec, kFieldCount> kOptions{{
    {"install-dir", "INSTALL_DIR", ValueKind::kPath},
    {"server", "SERVER", ValueKind::kText},
    {"channel", "CHANNEL", ValueKind::kText},
    {"trusted-public-key", "TRUSTED_PUBLIC_KEY", ValueKind::kText},
    {"prune", "", ValueKind::kFlag},
    {"json-progress", "", ValueKind::kFlag},
    {"state-dir", "STATE_DIR", ValueKind::kPath},
}};

// Checked only after all arguments are read, and also shown in the usage line.
constexpr std::array<Field, 2> kRequired{kInstallDir, kServer};

// Terminal styling; every helper returns the text unchanged when styling is off.
class Style {
 public:
  explicit Style(bool on) : on_(on) {}
  [[nodiscard]] std::string error(std::string_view text) const { return paint(text, "1;31"); }
  [[nodiscard]] std::string heading(std::string_view text) const { return paint(text, "1;4"); }
  [[nodiscard]] std::string literal(std::string_view text) const { return paint(text, "1"); }
  [[nodiscard]] std::string invalid(std::string_view text) const { return paint(text, "33"); }
  [[nodiscard]] std::string valid(std::string_view text) const { return paint(text, "32"); }

 private:
  // Wraps text in an SGR escape and a reset; empty text stays empty so that no bare escape pair is
  // printed.
  [[nodiscard]] std::string paint(std::string_view text, std::string_view code) const {
    if (!on_ || text.empty()) return std::string(text);
    return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
  }
  bool on_;
};

// This plain form is used to measure the help columns and inside messages; styled_option must give
// the same visible text, or the columns misalign.
std::string option_display(const OptionSpec& option) {
  std::string text = "--" + std::string(option.name);
  if (option.kind != ValueKind::kFlag) text += " <" + std::string(option.value_name) + ">";
  return text;
}

std::string styled_option(const OptionSpec& option, const Style& style) {
  std::string text = style.literal("--" + std::string(option.name));
  if (option.kind != ValueKind::kFlag) text += " <" + std::string(option.value_name) + ">";
  return text;
}

// The name the usage line shows: the started file's name. Windows users know the program by its
// file name with the extension, which a console leaves off when it starts one.
std::string program_name(std::span<const std::string> argv, const ParseContext& context) {
  const bool windows = context.name_rules == NameRules::kWindows;
  std::string_view started = argv.empty() ? std::string_view() : std::string_view(argv.front());
  // Only Windows rules treat a backslash as a separator.
  const auto slash = started.find_last_of(windows ? "/\\" : "/");
  if (slash != std::string_view::npos) started.remove_prefix(slash + 1);
  // Example: if the program was started as "C:\tools\vantae-patcher", the base name has no dot, so
  // the executable's own file name is shown. A base name whose last dot is its first character, or
  // an empty one, is replaced the same way.
  if (windows && !context.executable_name.empty()) {
    const auto dot = started.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return to_lossy_utf8(context.executable_name);
  }
  // Reached with an empty argv, or a name ending in a separator, when no executable name has
  // replaced it.
  if (started.empty()) return std::string(kCommandName);
  return to_lossy_utf8(started);
}

std::string usage_line(std::string_view program, const Style& style) {
  std::string line = style.heading("Usage:") + " " + style.literal(program) + " [OPTIONS]";
  for (Field field : kRequired) line += " " + styled_option(kOptions[field], style);
  return line;
}

std::string help_text(std::string_view program, const ParseContext& context) {
  const Style style(context.color_help);
  // Each row keeps a plain and a styled left column, because escape codes add bytes that take no
  // width; the width is measured on the plain text.
  struct Row {
    std::string plain;   // the left column as it is measured
    std::string styled;  // the left column as it is printed
    std::string note;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    std::string note;
    if (i == kChannel) note = "[default: live]";
    // The note shows the variable's current value, and is left empty when the variable is unset.
    if (i == kTrustedPublicKey) {
      note = "[env: " + std::string(kPublicKeyEnv) + "=" +
             to_lossy_utf8(context.env_public_key.value_or("")) + "]";
    }
    rows.push_back({"    " + option_display(kOptions[i]),
                    "    " + styled_option(kOptions[i], style), std::move(note)});
  }
  rows.push_back(
      {"-h, --help", style.literal("-h") + ", " + style.literal("--help"), "Print help"});

  // Notes start two spaces past the longest left column. The trusted-key row is the longest at 45
  // characters, so the channel row (23) gets 45 - 23 + 2 = 24 spaces.
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.plain.size());

  std::string text = std::string(kAbout) + "\n\n" + usage_line(program, style) + "\n\n" +
                     style.heading("Options:") + "\n";
  for (const Row& row : rows) {
    text += "  " + row.styled;
    if (!row.note.empty()) text += std::string(width - row.plain.size() + 2, ' ') + row.note;
    text += "\n";
  }
  return text;
}

// Builds an error line, the usage line and a pointer to --help, each styled by the setting for the
// error stream.
UsageError usage_error(std::string_view program, const Style& style, std::string_view message) {
  return UsageError{style.error("error:") + " " + std::string(message) + "\n\n" +
                    usage_line(program, style) + "\n\nFor more information, try '" +
                    style.literal("--help") + "'.\n"};
}

// Jaro similarity of two byte strings: 1 for equal strings, 0 for nothing in common.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match only within `reach` positions of each other, that is, max(len)/2 - 1. For
  // example, "prun" against "prune" gives a reach of 1 and four in-place matches with no
  // transpositions, so the score is (4/5 + 4/4 + 4/4) / 3 ≈ 0.93.
  const std::size_t window = std::max(a.size(), b.size()) / 2;
  // Guards the subtraction when both strings have length one.
  const std::size_t reach = window > 0 ? window - 1 : 0;

  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > reach ? i - reach : 0;
    const std::size_t to = std::min(b.size(), i + reach + 1);
    for (std::size_t j = from; j < to; ++j) {
      // Each character of b is matched at most once, to the first free equal character in the
      // window.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  // Walks the matched characters of both strings in order and counts each pair that differs; the
  // sum is halved below. The inner while always finds a matched j, because both sides have the
  // same number of matches.
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

// The known long option closest to `name`, when one is close enough to be a likely typo.
std::optional<std::string> similar_option(std::string_view name) {
  // A score must be strictly above 0.7 to count. On a tie the earlier candidate stays, and help is
  // considered last.
  constexpr double kThreshold = 0.7;
  std::optional<std::string> best;
  double best_score = kThreshold;
  auto consider = [&](std::string_view candidate) {
    const double score = jaro_similarity(name, candidate);
    if (score > best_score) {
      best_score = score;
      best = "--" + std::string(candidate);
    }
  };
  for (const OptionSpec& option : kOptions) consider(option.name);
  consider("help");
  return best;
}

std::optional<Field> find_option(std::string_view name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].name == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// A lone "-" does not count as an option, so it can be an option's value.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// An argument that would be taken as an option of ours when it comes where a value should.
bool is_known_option(std::string_view arg) {
  if (arg == "--" || is_help(arg)) return true;
  if (!arg.starts_with("--")) return false;
  std::string_view name = arg.substr(2);
  name = name.substr(0, name.find('='));
  return name == "help" || find_option(name).has_value();
}

class Parser {
 public:
  Parser(std::span<const std::string> argv, const ParseContext& context)
      : argv_(argv),
        context_(context),
        program_(program_name(argv, context)),
        style_(context.color_errors) {}

  // argv_[0] is the program name and is skipped. Help returns at once, but only if no earlier
  // argument has already failed.
  ParseOutcome parse() {
    for (std::size_t i = 1; i < argv_.size(); ++i) {
      const std::string_view arg = argv_[i];
      if (is_help(arg)) return HelpRequest{help_text(program_, context_)};
      // There are no positional arguments, so anything after "--" is unexpected; a trailing "--"
      // on its own is accepted.
      if (arg == "--") {
        if (i + 1 < argv_.size()) return unexpected_argument(argv_[i + 1], std::nullopt);
        break;
      }
      // Covers bare words and single-dash arguments other than -h.
      if (!arg.starts_with("--")) return unexpected_argument(arg, std::nullopt);

      const std::string_view body = arg.substr(2);
      const auto equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> attached;
      // An attached value may be empty, as in "--channel=".
      if (equals != std::string_view::npos) attached = body.substr(equals + 1);

      if (name == "help") {
        // Only "--help=..." gets here: help takes no value.
        return error("unexpected value '" + style_.invalid(to_lossy_utf8(*attached)) + "' for '" +
                     style_.literal("--help") + "' found; no more were expected");
      }
      const auto field = find_option(name);
      if (!field) return unexpected_argument("--" + std::string(name), similar_option(name));
      const OptionSpec& option = kOptions[*field];
      // Repeats are refused before the value is read, so a repeat that also has a bad value
      // reports the repeat.
      if (seen_[*field]) {
        return error("the argument '" + style_.literal(option_display(option)) +
                     "' cannot be used multiple times");
      }
      seen_[*field] = true;

      if (option.kind == ValueKind::kFlag) {
        if (attached) {
          return error("unexpected value '" + style_.invalid(to_lossy_utf8(*attached)) + "' for '" +
                       style_.literal(option_display(option)) + "' found; no more were expected");
        }
        set_flag(*field);
        continue;
      }

      // An attached value wins; otherwise the next argument is taken unless it starts with '-' and
      // has more after it. A dash argument that is not one of ours is reported itself ("--server
      // -x" names -x), while one of ours means the option lacks a value ("--server --channel").
      std::string_view value;
      if (attached) {
        value = *attached;
      } else if (i + 1 < argv_.size() && !looks_like_option(argv_[i + 1])) {
        value = argv_[++i];
      } else if (i + 1 < argv_.size() && !is_known_option(argv_[i + 1])) {
        return unexpected_argument(argv_[i + 1], std::nullopt);
      } else {
        return value_required(option);
      }
      // Path options refuse an empty value, while text options accept it and only need valid
      // UTF-8. Path values skip the UTF-8 check here and go to path_from_utf8 as given.
      if (option.kind == ValueKind::kPath && value.empty()) return value_required(option);
      if (option.kind == ValueKind::kText && !is_valid_utf8(value)) return invalid_utf8();
      set_value(*field, value);
    }

    // The environment value is used, and checked, only when the option was not given; it does not
    // mark the option as seen.
    if (!seen_[kTrustedPublicKey] && context_.env_public_key) {
      if (!is_valid_utf8(*context_.env_public_key)) return invalid_utf8();
      args_.trusted_public_key = *context_.env_public_key;
    }

    // Runs only after every argument has parsed, and lists all missing required options at once.
    std::string missing;
    for (Field field : kRequired) {
      if (!seen_[field]) missing += "\n  " + style_.valid(option_display(kOptions[field]));
    }
    if (!missing.empty())
      return error("the following required arguments were not provided:" + missing);
    return std::move(args_);
  }

 private:
  void set_flag(Field field) {
    if (field == kPrune) args_.prune = true;
    if (field == kJsonProgress) args_.json_progress = true;
  }

  void set_value(Field field, std::string_view value) {
    // Flags never reach this switch, and the default branch covers them.
    switch (field) {
      case kInstallDir:
        args_.install_dir = path_from_utf8(value);
        break;
      case kServer:
        args_.server = value;
        break;
      case kChannel:
        args_.channel = value;
        break;
      case kTrustedPublicKey:
        args_.trusted_public_key = std::string(value);
        break;
      case kStateDir:
        args_.state_dir = path_from_utf8(value);
        break;
      default:
        break;
    }
  }

  UsageError error(std::string_view message) const {
    return usage_error(program_, style_, message);
  }

  UsageError unexpected_argument(std::string_view arg,
                                 const std::optional<std::string>& tip) const {
    std::string message = "unexpected argument '" + style_.invalid(to_lossy_utf8(arg)) + "' found";
    if (tip)
      message += "\n\n  " + style_.valid("tip:") + " a similar argument exists: '" +
                 style_.valid(*tip) + "'";
    return error(message);
  }

  UsageError value_required(const OptionSpec& option) const {
    return error("a value is required for '" + style_.literal(option_display(option)) +
                 "' but none was supplied");
  }

  UsageError invalid_utf8() const {
    return error("invalid UTF-8 was detected in one or more arguments");
  }

  // argv_ and context_ are not owned, so both must outlive the Parser; parse_args keeps them alive
  // for its single call.
  std::span<const std::string> argv_;
  const ParseContext& context_;
  std::string program_;
  Style style_;
  // Indexed by Field and set for flags too, so any option given twice is refused.
  std::array<bool, kFieldCount> seen_{};
  Args args_;
};

}  // namespace

ParseOutcome parse_args(std::span<const std::string> argv, const ParseContext& context) {
  return Parser(argv, context).parse();
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  const std::vector<std::string> args = platform::command_line_arguments(argc, argv);

  ParseContext context;
  context.env_public_key = platform::environment_variable(std::string(kPublicKeyEnv));
  // Help output is coloured only when standard output is a terminal, and errors only when standard
  // error is.
  context.color_help =
      platform::OutputStream::standard(platform::StandardStream::kOutput).is_terminal();
  context.color_errors =
      platform::OutputStream::standard(platform::StandardStream::kError).is_terminal();
  // The executable's file name is looked up only under Windows naming rules, the only case where
  // program_name uses it.
  if (context.name_rules == NameRules::kWindows) {
    if (auto own = platform::executable_path()) {
      try {
        const std::u8string name = own->filename().u8string();
        context.executable_name.assign(name.begin(), name.end());
      } catch (const std::exception&) {
        // A name that is not Unicode: the started name stands.
      }
    }
  }
  return parse_args(args, context);
}

}  // namespace vantae
