/*
 * Formats a failed run's error report, prepares the standard streams, and turns the run's outcome
 * into the exit status. finish_run checks for lost standard output before it looks at the outcome.
 */
#include "exit_status.h"

#include <string_view>
#include <vector>

#include "output.h"
#include "vantae/text_escape.h"

namespace vantae {
namespace {

// Line feeds are the report's layout and stay, indented; every other control character is
// shown escaped, since messages carry text from the manifest and the disk.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view text,
                     std::size_t continuation) {
  out += first_prefix;
  for (char c : escape_control_characters(text, LineFeeds::kKeep)) {
    out += c;
    // The continuation spaces line each further line up under the text after the first prefix: 7
    // under "Error: ", 4 under a single cause's "    ".
    if (c == '\n') out.append(continuation, ' ');
  }
  out += '\n';
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out;
  append_indented(out, "Error: ", error.message(), 7);
  const std::vector<std::string> causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  // A single cause is shown unnumbered.
  if (causes.size() == 1) {
    append_indented(out, "    ", causes.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string index = std::to_string(i);
    // Indexes are right-aligned to five columns, for example "    9" and "   10"; with ": " that
    // makes seven columns, the continuation passed below.
    if (index.size() < 5) index.insert(0, 5 - index.size(), ' ');
    append_indented(out, index + ": ", causes[i], 7);
  }
  return out;
}

void prepare_standard_streams() {
  platform::ignore_broken_pipe_signal();
  platform::open_missing_standard_streams();
}

int finish_run(const Result<void>& outcome, platform::OutputStream errors) {
  // Checked first, so a lost standard output gives 101 even when the run also failed.
  if (const auto& lost = standard_output().lost_error()) {
    errors.write_best_effort("failed printing to stdout: " + lost->message() + "\n");
    return kExitOutputLost;
  }
  if (!outcome) {
    errors.write_best_effort(format_error_report(outcome.error()));
    return kExitRunFailed;
  }
  return kExitSuccess;
}

}  // namespace vantae
