#include "shell/fatal.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

namespace shell {

namespace {

// Kept in the process rather than given to the system: on Linux the main thread's system name
// is the process name, which tools such as ps and pidof show.
thread_local std::optional<std::string> label;

}  // namespace

void set_thread_label(std::string name) { label = std::move(name); }

std::string thread_label() {
  if (label) return *label;
  std::array<char, 64> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0) return name.data();
  return "<unnamed>";
}

void report_fatal(std::string_view message, const char* file, int line) {
  std::string text = "fatal error in thread '" + thread_label() + "' at " + file + ":" +
                     std::to_string(line) + ": " + std::string(message) + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace shell
