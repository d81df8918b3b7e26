/*
 * POSIX tests of standard output reporting and of LineWriter. The report tests run their calls
 * through run_in_child and check its exit status and captured output, while the LineWriter tests
 * write to pipes they create themselves. In each child, the return code is the check: 0 means
 * every call returned what the test expected.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "output.h"

namespace vantae {
namespace {

using vantae::testing::Output;
using vantae::testing::run_in_child;

// The report of a run in the mode `--json-progress` gives or not, on standard output.
Report report(bool json) {
  // Each call builds a new Report, but every one shares the single static writer from
  // standard_output(), so output lost in one call stays lost for later ones.
  return Report(json ? OutputMode::kJson : OutputMode::kPlain, standard_output());
}

TEST(OutputOperations, PlainModePrintsLinesAndNoEventsJsonModePrintsOnlyEvents) {
  const auto print_all = [](bool json) {
    return [json] {
      if (!report(json).message("ok       a\tb")) return 1;
      if (!report(json).event(to_event(FileStartEvent{"a", "h", 9}))) return 1;
      const ProgressEvent progress{.file_downloaded = 4,
                                   .file_size = 9,
                                   .path = "a",
                                   .total_bytes = 100,
                                   .total_downloaded = 40};
      if (!report(json).progress(progress)) return 1;
      if (!report(json).message("")) return 1;
      return 0;
    };
  };
  const auto plain = run_in_child(print_all(false));
  EXPECT_EQ(plain.status, 0);
  // Plain mode prints only the two messages, the tab kept raw and the empty one as a bare line
  // feed; the event and the progress print nothing.
  EXPECT_EQ(plain.out, "ok       a\tb\n\n");

  const auto json = run_in_child(print_all(true));
  EXPECT_EQ(json.status, 0);
  // JSON mode prints all four calls as events, in call order, with the tab escaped as \t and
  // members sorted by name.
  EXPECT_EQ(json.out,
            "{\"line\":\"ok       a\\tb\",\"type\":\"message\"}\n"
            "{\"path\":\"a\",\"sha256\":\"h\",\"size\":9,\"type\":\"file_start\"}\n"
            "{\"file_downloaded\":4,\"file_size\":9,\"path\":\"a\",\"total_bytes\":100,"
            "\"total_downloaded\":40,\"type\":\"progress\"}\n"
            "{\"line\":\"\",\"type\":\"message\"}\n");
  EXPECT_EQ(json.err, "");
}

TEST(OutputOperations, PlainLinesShowControlCharactersEscapedJsonLinesKeepThem) {
  // A key from an untrusted manifest: a window-title sequence and a line of its own.
  const std::string key = "a\x1b]0;owned\x07\npatched 'live' to version '9.9'\r\xc2\x9bK";
  const auto print = [&](bool json) {
    return run_in_child([json, key] { return report(json).message("download " + key) ? 0 : 1; });
  };
  const auto plain = print(false);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out,
            "download a\\u{1b}]0;owned\\u{7}\\u{a}patched 'live' to version '9.9'\\u{d}\\u{9b}K\n");
  const auto json = print(true);
  EXPECT_EQ(json.status, 0);
  // The JSON line carries the same text escaped the JSON way, with short forms for line feed and
  // carriage return and the non-ASCII bytes raw.
  EXPECT_EQ(json.out,
            "{\"line\":\"download a\\u001b]0;owned\\u0007\\npatched 'live' to version "
            "'9.9'\\r\xc2\x9bK\",\"type\":\"message\"}\n");
}

TEST(OutputOperations, AnEventThatCannotBeSerializedFailsWithoutPrinting) {
  const auto child = run_in_child([] {
    const auto result = report(true).message("\xff");
    // Serialization fails before any write, so the call returns an error, standard output is not
    // marked lost and nothing is printed.
    return !result && !standard_output_lost() ? 0 : 1;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "");
}

TEST(OutputOperations, NeverOpenedStandardOutputDropsLinesSilently) {
  const auto child = run_in_child(
      [] {
        for (bool json : {false, true}) {
          if (!report(json).message("line")) return 1;
        }
        // Exit 2 would mean a dropped line marked the output lost; exit 1 means a message call
        // itself failed.
        return standard_output_lost() ? 2 : 0;
      },
      {.out = Output::kClosed});
  EXPECT_EQ(child.status, 0);
}

TEST(LineWriter, LostReaderFailsThisAndEveryLaterLine) {
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a pipe whose read end is closed returns EPIPE instead of
  // ending the test process.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  LineWriter writer{platform::OutputStream(fds[1])};
  // The second attempt fails from the stored error without writing again, yet gives the same
  // two-part chain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto result = writer.write_line("lost");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{"failed printing to stdout", "Broken pipe (os error 32)"}));
  }
  ASSERT_TRUE(writer.lost_error().has_value());
  EXPECT_EQ(writer.lost_error()->os_error(), EPIPE);
  ::close(fds[1]);
}

TEST(LineWriter, WholeLinesReachTheReaderIncludingOnesLargerThanThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);  // a full non-blocking pipe must wait, not fail
  const std::string big(300 * 1024, 'x');
  std::string received;
  // The reader polls the non-blocking read end, sleeping a millisecond on EAGAIN, and stops on end
  // of file or any other error.
  std::thread reader([&] {
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got == 0) break;
      if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
      if (got < 0 && errno != EAGAIN && errno != EINTR) break;
      if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    LineWriter writer{platform::OutputStream(fds[1])};
    EXPECT_TRUE(writer.write_line("first").has_value());
    EXPECT_TRUE(writer.write_line(big).has_value());
    EXPECT_FALSE(writer.lost_error().has_value());
  }
  ::close(fds[1]);
  // Closing the write end gives the reader end of file, so join returns.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, "first\n" + big + "\n");
}

}  // namespace
}  // namespace vantae
