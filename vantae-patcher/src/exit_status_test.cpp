/*
 * Checks the layout of format_error_report for no cause, one cause, several causes and more than
 * ten causes. It also checks that control characters in messages and causes come out escaped while
 * line feeds start indented lines.
 */
#include "exit_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os_error_expect.h"

namespace vantae {
namespace {

// The first message becomes the outer error and the rest become its causes in order. For example,
// {"outer", "a\nb", "c"} is built as Error("c").context("a\nb").context("outer"). At least one
// message is needed, because back() is read.
Error chain(const std::vector<std::string>& messages) {
  Error error(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = error.context(*it);
  return error;
}

TEST(FormatErrorReport, LayoutForEachNumberOfCauses) {
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error("manifest is unsigned"), "Error: manifest is unsigned\n"},
      {Error::from_os_error(testing::expected_os_code(ENOENT, testing::kWinFileNotFound))
           .context("open a/b"),
       "Error: open a/b\n\nCaused by:\n    " +
           testing::expected_os_error(ENOENT, testing::kWinFileNotFound) + "\n"},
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
  // Causes 0 to 10 show the five-column padding for both one-digit and two-digit indexes.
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
  // The first case has no causes, so its further line takes 7 spaces; the second has one cause, so
  // it takes 4.
  for (const auto& [error, expected] : cases) EXPECT_EQ(format_error_report(error), expected);
}

}  // namespace
}  // namespace vantae
