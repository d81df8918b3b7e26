// The patcher binary as the launcher and users meet it: streams, texts and exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_server.h"
#include "help_text_test_support.h"
#include "temp_dir.h"

namespace vantae {
namespace {

using vantae::testing::expected_help;
using vantae::testing::Output;
using vantae::testing::run_process;

// The tail of every usage error on standard error: a blank line, the usage line and the hint to
// try "--help", each followed by a newline.
const std::string kUsageTail =
    "\n\nUsage: vantae-patcher [OPTIONS] --install-dir <INSTALL_DIR> --server <SERVER>\n\n"
    "For more information, try '--help'.\n";

// Each case runs the binary with only its own variables set and compares the exit status and both
// streams byte for byte. Usage errors exit with 2 and print nothing on standard output. Help exits
// with 0 and goes to standard output.
TEST(PatcherCommandLine, StatusAndStreamsOfHelpAndUsageErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    testing::EnvChanges env;
    Output stdout_mode;
    int status;
    std::string out;
    std::string err;
  };
  // The help cases show that "--help" wins over missing required options. Help prints the key
  // variable's value as it is, spaces included. A closed standard output still gives status 0.
  const std::vector<Case> cases = {
      {"no arguments",
       {},
       {},
       Output::kPipe,
       2,
       "",
       "error: the following required arguments were not provided:\n"
       "  --install-dir <INSTALL_DIR>\n  --server <SERVER>" +
           kUsageTail},
      {"help despite missing required options",
       {"--prune", "--help"},
       {},
       Output::kPipe,
       0,
       expected_help("vantae-patcher", ""),
       ""},
      {"help shows a set but empty key variable",
       {"-h"},
       {{"VANTAE_MANIFEST_PUBLIC_KEY", ""}},
       Output::kPipe,
       0,
       expected_help("vantae-patcher", ""),
       ""},
      {"help shows the key variable's value",
       {"-h"},
       {{"VANTAE_MANIFEST_PUBLIC_KEY", " abc= "}},
       Output::kPipe,
       0,
       expected_help("vantae-patcher", " abc= "),
       ""},
      {"help with no standard output at all", {"--help"}, {}, Output::kClosed, 0, "", ""},
      {"no version option",
       {"--version"},
       {},
       Output::kPipe,
       2,
       "",
       "error: unexpected argument '--version' found" + kUsageTail},
      {"flag twice",
       {"--install-dir=d", "--server=s", "--prune", "--prune"},
       {},
       Output::kPipe,
       2,
       "",
       "error: the argument '--prune' cannot be used multiple times" + kUsageTail},
      {"key variable that is not UTF-8",
       {"--install-dir=d", "--server=s"},
       {{"VANTAE_MANIFEST_PUBLIC_KEY", "\xff"}},
       Output::kPipe,
       2,
       "",
       "error: invalid UTF-8 was detected in one or more arguments" + kUsageTail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.args;
    // argv[0] is the binary's own path, so each case lists only its options.
    argv.insert(argv.begin(), VANTAE_PATCHER_BIN);
    // With clear_env, the child sees exactly the case's variables, so an inherited key variable
    // cannot change the help text.
    const auto result = run_process(argv, {.env = c.env, .clear_env = true, .out = c.stdout_mode});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The same run is made with standard output piped, gone or never opened, to see how a failed print
// ends it.
TEST(PatcherCommandLine, StandardOutputThatIsGoneOrNeverOpened) {
  // One empty, unsigned channel manifest (the patcher's own HTTP layer is tested elsewhere).
  testing::FaultServer server;
  // With an empty "files" map, the run fetches only this manifest and has nothing to download.
  server.set("/channels/live.json",
             {.body = R"({"schema":1,"app_id":"app","channel":"live","version":"7",)"
                      R"("created_unix":0,"files":{}})"});
  const testing::TempDir root("vantae-cli-test-");
  struct Case {
    Output stdout_mode;
    int status;
    std::string err;
  };
  // A gone reader ends the run with 101 and the broken-pipe message. A descriptor that was never
  // open ends it with 0 and nothing on standard error.
  const std::vector<Case> cases = {
      {Output::kPipe, 0, ""},
      {Output::kGone, 101, "failed printing to stdout: Broken pipe (os error 32)\n"},
      {Output::kClosed, 0, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    // Each case gets a fresh install folder, so the folder check below holds for that case alone.
    const std::string install = (root / std::to_string(index++)).string();
    const std::vector<std::string> argv = {VANTAE_PATCHER_BIN, "--install-dir", install, "--server",
                                           server.url()};
    const auto result = run_process(argv, {.clear_env = true, .out = c.stdout_mode});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.stdout_mode == Output::kPipe) {
      // rfind with position 0 matches only at the start, so this checks that the warning is the
      // first line printed.
      EXPECT_EQ(result.out.rfind("warning: manifest is unsigned\n", 0), 0u) << result.out;
    }
    // The install folder is created before the first line, and a lost output leaves it.
    EXPECT_TRUE(std::filesystem::is_directory(install));
  }
}

}  // namespace
}  // namespace vantae
