#include "exit_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child_process.h"
#include "output.h"

namespace vantae {
namespace {

using vantae::testing::Output;
using vantae::testing::run_in_child;

Error chain(const std::vector<std::string>& messages) {
  Error error(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = error.context(*it);
  return error;
}

TEST(FormatErrorReport, LayoutForEachNumberOfCauses) {
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error("manifest is unsigned"), "Error: manifest is unsigned\n"},
      {Error::from_os_error(ENOENT).context("open a/b"),
       "Error: open a/b\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {chain(
           {"download http://s/blobs/x", "write x.part", "No space left on device (os error 28)"}),
       "Error: download http://s/blobs/x\n\nCaused by:\n"
       "    0: write x.part\n"
       "    1: No space left on device (os error 28)\n"},
      {chain({"outer", "first\nsecond"}), "Error: outer\n\nCaused by:\n    first\n    second\n"},
      {chain({"outer", "a\nb", "c"}), "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(format_error_report(error), expected);

  std::vector<std::string> many = {"outer"};
  for (int i = 0; i < 11; ++i) many.push_back("cause " + std::to_string(i));
  const std::string report = format_error_report(chain(many));
  EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n"), std::string::npos);
}

TEST(FormatErrorReport, EscapesControlCharactersAndIndentsEveryFurtherLine) {
  // A message and a cause made from manifest text: no escape sequence reaches the terminal, and
  // a line feed starts an indented line, never one that could pass for the patcher's own.
  const std::string fake = "\x1b]0;owned\x07\npatched 'live' to version '9.9'\r";
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error("unsupported manifest signature algorithm " + fake),
       "Error: unsupported manifest signature algorithm \\u{1b}]0;owned\\u{7}\n"
       "       patched 'live' to version '9.9'\\u{d}\n"},
      {chain({"outer\tx", "file " + fake + "\xc2\x85"}),
       "Error: outer\tx\n\nCaused by:\n    file \\u{1b}]0;owned\\u{7}\n"
       "    patched 'live' to version '9.9'\\u{d}\\u{85}\n"},
      {chain({"outer", std::string("a\0b", 3), "c\x7f"}),
       "Error: outer\n\nCaused by:\n    0: a\\u{0}b\n    1: c\\u{7f}\n"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(format_error_report(error), expected);
}

TEST(FinishRun, StatusAndWhatGoesToStandardError) {
  const auto finish = [](Result<void> outcome) {
    return run_in_child(
        [outcome] { return finish_run(outcome, platform::OutputStream(STDERR_FILENO)); });
  };
  const auto ok = finish({});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");

  const auto failed = finish(fail(Error("x").context("read y")));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: read y\n\nCaused by:\n    x\n");
  EXPECT_EQ(failed.out, "");
}

TEST(FinishRun, LostStandardOutputEndsWith101WhateverTheRunReturned) {
  for (bool run_failed : {false, true}) {
    const auto child = run_in_child(
        [run_failed] {
          prepare_standard_streams();
          Result<void> outcome = log_message(true, "first line");
          if (outcome) return 3;  // the reader is gone: the line must fail
          if (!run_failed) outcome = {};
          return finish_run(outcome, platform::OutputStream(STDERR_FILENO));
        },
        {.out = Output::kGone});
    EXPECT_EQ(child.status, 101);
    EXPECT_EQ(child.err, "failed printing to stdout: Broken pipe (os error 32)\n");
  }
}

TEST(PrepareStandardStreams, ClosedStandardOutputIsNotReusedByFilesTheRunOpens) {
  const auto child = run_in_child(
      [] {
        prepare_standard_streams();
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd == STDOUT_FILENO) return 1;
        if (!log_message(false, "dropped")) return 2;
        return 0;
      },
      {.out = Output::kClosed});
  EXPECT_EQ(child.status, 0);
}

}  // namespace
}  // namespace vantae
