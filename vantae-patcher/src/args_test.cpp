/*
 * Tests `parse_args` as a pure function: each test puts a program name in front of an argument
 * vector, builds a `ParseContext`, and checks which alternative of `ParseOutcome` comes back and
 * what it holds. Accepted command lines are checked field by field against an `Args` built from
 * its defaults. Errors are checked as whole messages wrapped by `usage_error`, and help text is
 * checked against `expected_help`. Further cases cover how the program's name is cut from the
 * started path under each `NameRules`. They also check that styling escapes appear only when the
 * context asks for them, and that removing them leaves the plain text.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "help_text_test_support.h"

namespace vantae {
namespace {

using vantae::testing::expected_help;

// The usage line that every unstyled error repeats when the program is started as
// "vantae-patcher"; it names only the two required options.
const char kUsageLine[] =
    "Usage: vantae-patcher [OPTIONS] --install-dir <INSTALL_DIR> --server <SERVER>";

// Builds the whole expected standard-error text around one message. For example, giving "--prune"
// twice yields "error: the argument '--prune' cannot be used multiple times", a blank line, the
// usage line, a blank line and the help hint, ending in a newline.
std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\n" + kUsageLine + "\n\nFor more information, try '--help'.\n";
}

// `args` is taken by value so the program name can be inserted in front. Only the environment key
// is set in the context, so colour is off, the host's name rules apply and the executable name is
// empty.
ParseOutcome parse(std::vector<std::string> args, std::optional<std::string> env = std::nullopt) {
  args.insert(args.begin(), "vantae-patcher");
  return parse_args(args, ParseContext{.env_public_key = std::move(env)});
}

// One accepted command line; `expected` holds the value of every field the loop compares.
struct ArgsCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> env;
  Args expected;
};

// Starts from the `Args` defaults (channel "live", no key, both flags false, no state dir), so
// each case states only what differs.
Args make_args(std::string install_dir, std::string server) {
  Args args;
  args.install_dir = std::move(install_dir);
  args.server = std::move(server);
  return args;
}

TEST(ParseArgs, AcceptedCommandLines) {
  // Copies the given `Args`, lets the lambda edit the copy and returns it, so each expected value
  // stays a single expression inside the case list.
  const auto with = [](Args args, auto&& edit) {
    edit(args);
    return args;
  };
  const std::vector<ArgsCase> cases = {
      {"defaults",
       {"--install-dir", "game", "--server", "http://s"},
       {},
       make_args("game", "http://s")},
      {"every option, attached and separate, in any order",
       {"--prune", "--state-dir=st", "--json-progress", "--channel", "beta",
        "--trusted-public-key=K", "--server=http://s/", "--install-dir", "g"},
       {},
       with(make_args("g", "http://s/"),
            [](Args& a) {
              a.channel = "beta";
              a.trusted_public_key = "K";
              a.prune = a.json_progress = true;
              a.state_dir = "st";
            })},
      {"empty server and channel are kept",
       {"--install-dir=g", "--server=", "--channel="},
       {},
       with(make_args("g", ""), [](Args& a) { a.channel = ""; })},
      {"empty separate server value", {"--install-dir=g", "--server", ""}, {}, make_args("g", "")},
      {"values are not trimmed and may start with '-' when attached",
       {"--install-dir", " g ", "--server", "-", "--trusted-public-key=  k== ", "--channel=-x"},
       {},
       with(make_args(" g ", "-"),
            [](Args& a) {
              a.trusted_public_key = "  k== ";
              a.channel = "-x";
            })},
      {"a value may contain '='",
       {"--install-dir=a=b", "--server", "s=t"},
       {},
       make_args("a=b", "s=t")},
      {"environment key when the option is absent",
       {"--install-dir=g", "--server=s"},
       " envkey ",
       with(make_args("g", "s"), [](Args& a) { a.trusted_public_key = " envkey "; })},
      {"a set but empty variable is an empty key",
       {"--install-dir=g", "--server=s"},
       "",
       with(make_args("g", "s"), [](Args& a) { a.trusted_public_key = ""; })},
      {"the option wins over the environment",
       {"--install-dir=g", "--server=s", "--trusted-public-key", "opt"},
       "env",
       with(make_args("g", "s"), [](Args& a) { a.trusted_public_key = "opt"; })},
#ifndef _WIN32  // a Windows command line reaches the parser as UTF-8
      {"paths need not be UTF-8",
       {"--install-dir=g\xff", "--server=s"},
       {},
       make_args("g\xff", "s")},
#endif
  };
  // `SCOPED_TRACE` puts the case name in any failure below it, because the fields are compared one
  // at a time.
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = parse(c.args, c.env);
    // When the outcome is not `Args`, the error text is printed so the failure shows why; a help
    // request prints nothing extra.
    ASSERT_TRUE(std::holds_alternative<Args>(outcome))
        << (std::holds_alternative<UsageError>(outcome) ? std::get<UsageError>(outcome).text : "");
    const Args& got = std::get<Args>(outcome);
    EXPECT_EQ(got.install_dir, c.expected.install_dir);
    EXPECT_EQ(got.server, c.expected.server);
    EXPECT_EQ(got.channel, c.expected.channel);
    EXPECT_EQ(got.trusted_public_key, c.expected.trusted_public_key);
    EXPECT_EQ(got.prune, c.expected.prune);
    EXPECT_EQ(got.json_progress, c.expected.json_progress);
    EXPECT_EQ(got.state_dir, c.expected.state_dir);
  }
}

// Holds only the bare message; the test wraps it with `usage_error` before comparing.
struct ErrorCase {
  std::vector<std::string> args;
  std::optional<std::string> env;
  std::string message;
};

TEST(ParseArgs, UsageErrors) {
  // Required options that are missing are listed together, one per indented line, in the order
  // `--install-dir` then `--server`.
  const std::string kRequired = "the following required arguments were not provided:";
  const std::vector<ErrorCase> cases = {
      {{}, {}, kRequired + "\n  --install-dir <INSTALL_DIR>\n  --server <SERVER>"},
      {{"--server", "s", "--prune"}, {}, kRequired + "\n  --install-dir <INSTALL_DIR>"},
      {{"--install-dir=g"}, {}, kRequired + "\n  --server <SERVER>"},
      {{"--version"}, {}, "unexpected argument '--version' found"},
      {{"--prun"},
       {},
       "unexpected argument '--prun' found\n\n  tip: a similar argument exists: '--prune'"},
      {{"--install_dir=x"},
       {},
       "unexpected argument '--install_dir' found\n\n  tip: a similar argument exists: "
       "'--install-dir'"},
      {{"--zzzzzz"}, {}, "unexpected argument '--zzzzzz' found"},
      {{"stray"}, {}, "unexpected argument 'stray' found"},
      {{"-"}, {}, "unexpected argument '-' found"},
      {{"-p"}, {}, "unexpected argument '-p' found"},
      {{"--install-dir=g", "--server=s", "--", "--prune"},
       {},
       "unexpected argument '--prune' found"},
      {{"--bad\xff"}, {}, "unexpected argument '--bad\xEF\xBF\xBD' found"},
      {{"--prune", "--prune"}, {}, "the argument '--prune' cannot be used multiple times"},
      {{"--channel=a", "--channel", "b"},
       {},
       "the argument '--channel <CHANNEL>' cannot be used multiple times"},
      {{"--channel"}, {}, "a value is required for '--channel <CHANNEL>' but none was supplied"},
      {{"--server", "--prune"},
       {},
       "a value is required for '--server <SERVER>' but none was supplied"},
      {{"--server", "--help"},
       {},
       "a value is required for '--server <SERVER>' but none was supplied"},
      {{"--server", "-x"}, {}, "unexpected argument '-x' found"},
      {{"--install-dir="},
       {},
       "a value is required for '--install-dir <INSTALL_DIR>' but none was supplied"},
      {{"--install-dir", ""},
       {},
       "a value is required for '--install-dir <INSTALL_DIR>' but none was supplied"},
      {{"--state-dir="},
       {},
       "a value is required for '--state-dir <STATE_DIR>' but none was supplied"},
      {{"--prune=yes"}, {}, "unexpected value 'yes' for '--prune' found; no more were expected"},
      {{"--json-progress="},
       {},
       "unexpected value '' for '--json-progress' found; no more were expected"},
      {{"--help=1"}, {}, "unexpected value '1' for '--help' found; no more were expected"},
      {{"--server=\xc3("}, {}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--channel", "\xed\xa0\x80"}, {}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--install-dir=g", "--server=s"},
       "\xc0\xaf",
       "invalid UTF-8 was detected in one or more arguments"},
      // An error before a help request wins over it.
      {{"--bogus", "--help"}, {}, "unexpected argument '--bogus' found"},
  };
  // Each argument is bracketed in the trace so empty and space-padded values stay visible:
  // {"--install-dir", ""} shows as "[--install-dir] [] ".
  for (const ErrorCase& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "] ";
    SCOPED_TRACE(trace);
    const ParseOutcome outcome = parse(c.args, c.env);
    // Every case here must fail; a help request or accepted `Args` stops the case at once.
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    EXPECT_EQ(std::get<UsageError>(outcome).text, usage_error(c.message));
  }
}

// Help is returned as soon as `-h` or `--help` is seen, so a later "--bogus" or a repeated
// "--prune" is never checked. The program name in the help is the last part of argv0, and an empty
// argv0 falls back to "vantae-patcher". The environment key reaches the help text through
// `expected_help`'s second argument.
TEST(ParseArgs, HelpStopsParsingAndNamesTheProgramAsStarted) {
  struct HelpCase {
    std::string argv0;
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string expected;
  };
  const std::vector<HelpCase> cases = {
      {"vantae-patcher", {"--help"}, {}, expected_help("vantae-patcher", "")},
      {"C:/Games/x/vantae-patcher.exe",
       {"-h", "--bogus"},
       "",
       expected_help("vantae-patcher.exe", "")},
      {"./bin/patcher",
       {"--prune", "--help", "--prune"},
       " abc= ",
       expected_help("patcher", " abc= ")},
      {"", {"--server=s", "-h"}, {}, expected_help("vantae-patcher", "")},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.argv0);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), c.argv0);
    // The context is built here rather than through `parse`, because argv0 differs per case.
    const ParseOutcome outcome = parse_args(argv, ParseContext{.env_public_key = c.env});
    ASSERT_TRUE(std::holds_alternative<HelpRequest>(outcome));
    EXPECT_EQ(std::get<HelpRequest>(outcome).text, c.expected);
  }
}

// Only the two styling flags differ from a default context, so the environment key is absent.
ParseContext styled(bool help, bool errors) {
  ParseContext context;
  context.color_help = help;
  context.color_errors = errors;
  return context;
}

// Under Windows rules the name is cut at "\" or "/". A name without an extension, such as
// "vantae-patcher" or "..\bin\VANTAE-PATCHER", is replaced by `executable_name`. "patch.EXE" keeps
// its own name because it has an extension, and "patcher" stays as it is when `executable_name` is
// empty. Posix rules do not cut at "\" and never use `executable_name`.
TEST(ParseArgs, UsageLineNamesTheStartedFileByEachSystemsRules) {
  const struct {
    std::string argv0;
    NameRules rules;
    std::string executable_name;
    std::string shown;
  } cases[] = {
      {"C:\\Games\\vantae-patcher.exe", NameRules::kWindows, "vantae-patcher.exe",
       "vantae-patcher.exe"},
      {"vantae-patcher", NameRules::kWindows, "vantae-patcher.exe", "vantae-patcher.exe"},
      {"..\\bin\\VANTAE-PATCHER", NameRules::kWindows, "vantae-patcher.exe", "vantae-patcher.exe"},
      {"D:tools/patch.EXE", NameRules::kWindows, "vantae-patcher.exe", "patch.EXE"},
      {"", NameRules::kWindows, "vantae-patcher.exe", "vantae-patcher.exe"},
      {"C:\\x\\patcher", NameRules::kWindows, "", "patcher"},
      {"C:\\Games\\vantae-patcher.exe", NameRules::kPosix, "", "C:\\Games\\vantae-patcher.exe"},
      {"/opt/vantae-patcher", NameRules::kPosix, "ignored.exe", "vantae-patcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    // "--prune" alone lacks both required options, so every case yields a usage error that carries
    // the usage line.
    const std::vector<std::string> argv = {c.argv0, "--prune"};
    const ParseOutcome outcome =
        parse_args(argv, ParseContext{.name_rules = c.rules, .executable_name = c.executable_name});
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    const std::string& text = std::get<UsageError>(outcome).text;
    // The leading "\nUsage: " ties the match to the start of a line, after the blank line that
    // follows the message.
    EXPECT_NE(text.find("\nUsage: " + c.shown + " [OPTIONS]"), std::string::npos) << text;
  }
}

TEST(ParseArgs, StylesOnlyWhenAskedAndKeepsTheTextUnderneath) {
  // Matches terminal styling sequences: ESC, "[", any digits or semicolons, then "m".
  const std::regex escapes("\x1b\\[[0-9;]*m");
  const std::vector<std::string> help_argv = {"vantae-patcher", "--help"};
  const auto help = parse_args(help_argv, styled(true, false));
  const std::string styled_help = std::get<HelpRequest>(help).text;
  EXPECT_NE(styled_help.find("\x1b["), std::string::npos);
  // With the escapes stripped, the styled help must equal the plain help exactly, so styling adds
  // sequences but changes no text.
  EXPECT_EQ(std::regex_replace(styled_help, escapes, ""), expected_help("vantae-patcher", ""));

  const std::vector<std::string> error_argv = {"vantae-patcher", "--prun"};
  const auto error = parse_args(error_argv, styled(false, true));
  const std::string styled_error = std::get<UsageError>(error).text;
  EXPECT_NE(styled_error.find("\x1b["), std::string::npos);
  EXPECT_EQ(std::regex_replace(styled_error, escapes, ""),
            usage_error("unexpected argument '--prun' found\n\n  tip: a similar argument exists: "
                        "'--prune'"));
  // Help styling follows standard output, error styling standard error.
  EXPECT_EQ(std::get<UsageError>(parse_args(error_argv, styled(true, false))).text.find("\x1b["),
            std::string::npos);
}

}  // namespace
}  // namespace vantae
