// The patcher binary as the launcher and users meet it: streams, texts and exit statuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "help_text_test_support.h"
#include "temp_dir.h"

namespace vantae {
namespace {

using vantae::testing::expected_help;
using vantae::testing::Output;
using vantae::testing::run_process;

const std::string kUsageTail =
    "\n\nUsage: vantae-patcher [OPTIONS] --install-dir <INSTALL_DIR> --server <SERVER>\n\n"
    "For more information, try '--help'.\n";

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
    argv.insert(argv.begin(), VANTAE_PATCHER_BIN);
    const auto result = run_process(argv, {.env = c.env, .clear_env = true, .out = c.stdout_mode});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// A minimal patch server on loopback that answers every request with one empty, unsigned
// channel manifest (the patcher's own HTTP layer is tested elsewhere).
class EmptyChannelServer {
 public:
  EmptyChannelServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EmptyChannelServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    const std::string body =
        R"({"schema":1,"app_id":"app","channel":"live","version":"7","created_unix":0,"files":{}})";
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    while (!stop_) {
      pollfd waiter{listener_, POLLIN, 0};
      if (::poll(&waiter, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      for (int reads = 0; reads < 64 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(PatcherCommandLine, StandardOutputThatIsGoneOrNeverOpened) {
  EmptyChannelServer server;
  const testing::TempDir root("vantae-cli-test-");
  struct Case {
    Output stdout_mode;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Output::kPipe, 0, ""},
      {Output::kGone, 101, "failed printing to stdout: Broken pipe (os error 32)\n"},
      {Output::kClosed, 0, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string install = (root / std::to_string(index++)).string();
    const std::vector<std::string> argv = {VANTAE_PATCHER_BIN, "--install-dir", install, "--server",
                                           server.url()};
    const auto result = run_process(argv, {.clear_env = true, .out = c.stdout_mode});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.stdout_mode == Output::kPipe) {
      EXPECT_EQ(result.out.rfind("warning: manifest is unsigned\n", 0), 0u) << result.out;
    }
    // The install folder is created before the first line, and a lost output leaves it.
    EXPECT_TRUE(std::filesystem::is_directory(install));
  }
}

}  // namespace
}  // namespace vantae
