#include "shell/fatal.h"

#include <optional>

#include "platform/streams.h"
#include "platform/thread.h"

namespace shell {

namespace {

// Kept in the process rather than given to the system: on Linux the main thread's system name
// is the process name, which tools such as ps and pidof show.
thread_local std::optional<std::string> label;

}  // namespace

void set_thread_label(std::string name) { label = std::move(name); }

std::string thread_label() {
  if (label) return *label;
  std::string name = platform::current_thread_name();
  return name.empty() ? "<unnamed>" : name;
}

void report_fatal(std::string_view message, const char* file, int line) {
  std::string text = "fatal error in thread '" + thread_label() + "' at " + file + ":" +
                     std::to_string(line) + ": " + std::string(message) + "\n";
  platform::OutputStream::standard(platform::StandardStream::kError).write_best_effort(text);
}

}  // namespace shell
