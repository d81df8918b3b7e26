/*
 * Checks quote_windows_argument and windows_command_line against expected text on any system.
 * Where _WIN32 is defined, each result also goes through CommandLineToArgvW to prove that the
 * system's own splitting gives every argument back unchanged. kQuoteCases drives the quoting test.
 * The helpers wide and system_split exist only on Windows. The last test covers the inputs that
 * windows_command_line refuses and its empty argv.
 */
#include "windows_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace platform {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

// Backslashes count only before a quote; a quote is escaped whether or not the argument is
// enclosed; the run before the closing quote is doubled.
const QuoteCase kQuoteCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"line\nfeed", "\"line\nfeed\""},
    {"v\vtab", "\"v\vtab\""},
    {"a\"b", "a\\\"b"},
    {"\"", "\\\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"C:\\dir\\", "C:\\dir\\"},
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
    {"a\\\\\"b", "a\\\\\\\\\\\"b"},
    {"\\\"", "\\\\\\\""},
    {"\\\\server\\share", "\\\\server\\share"},
    {"\\ ", "\"\\ \""},
    {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
    {"/select,C:\\Users\\u\\AppData\\Roaming\\QEL Vantae\\launcher.config.json",
     "\"/select,C:\\Users\\u\\AppData\\Roaming\\QEL Vantae\\launcher.config.json\""},
};

#ifdef _WIN32
// Uses the usual two calls: the first, with no buffer, returns the length needed in UTF-16 units,
// and the second fills a string of exactly that length.
std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// What the system's own splitting makes of a command line.
std::vector<std::wstring> system_split(const std::string& line) {
  int count = 0;
  // CommandLineToArgvW returns one block holding the pointers and the strings, which LocalFree
  // releases once the items are copied into the vector.
  wchar_t** items = CommandLineToArgvW(wide(line).c_str(), &count);
  std::vector<std::wstring> out;
  // On failure the empty vector makes the callers' size assertions fail instead of reading a null
  // block.
  if (items == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(items[i]);
  LocalFree(items);
  return out;
}
#endif

TEST(WindowsCommandLine, QuotesEachArgumentSoThatItSplitsBackUnchanged) {
  for (const auto& c : kQuoteCases) {
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
#ifdef _WIN32
    // Placing the quoted text between a program name and a trailing word proves it forms exactly
    // one item. It also proves that nothing it escapes, such as a closing quote, runs into the
    // next argument.
    auto items = system_split("x.exe " + c.quoted + " end");
    ASSERT_EQ(items.size(), 3u) << c.arg;
    EXPECT_EQ(items[1], wide(c.arg)) << c.arg;
    EXPECT_EQ(items[2], L"end") << c.arg;
#endif
  }
}

// The first item is wrapped in quotes only when it is empty or holds a space or tab, and it is
// never escaped. The trailing-backslash case shows why: doubling that backslash would put an extra
// one in the name.
TEST(WindowsCommandLine, ProgramNameFollowsItsOwnRule) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"x.exe"}, "x.exe"},
      {{"C:\\Program Files\\Game\\run.exe", "a b", ""},
       "\"C:\\Program Files\\Game\\run.exe\" \"a b\" \"\""},
      // Backslashes in the name stay as they are, even before the closing quote.
      {{"C:\\odd dir\\", "x"}, "\"C:\\odd dir\\\" x"},
      {{"", "x"}, "\"\" x"},
  };
  for (const auto& c : cases) {
    auto line = windows_command_line(c.argv);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, c.line);
#ifdef _WIN32
    auto items = system_split(*line);
    // Comparing counts with argv ensures that an empty program name or empty argument still yields
    // its own item.
    ASSERT_EQ(items.size(), c.argv.size()) << c.line;
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], wide(c.argv[i])) << c.line;
#endif
  }
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in the string; a plain literal would end at it.
  EXPECT_FALSE(windows_command_line({"x.exe", "a\0b"s}));
  EXPECT_FALSE(windows_command_line({"x\0.exe"s}));
  EXPECT_FALSE(windows_command_line({"say\"hi.exe"}));
  // An empty argv gives an empty line, not nullopt, because the loop runs zero times.
  EXPECT_EQ(windows_command_line({}), "");
}

}  // namespace
}  // namespace platform
