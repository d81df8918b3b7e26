#include <new>
#include <variant>

#include "args.h"
#include "exit_status.h"
#include "output.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "update_run.h"

int main(int argc, char** argv) {
  vantae::prepare_standard_streams();
  // The prune holds one open folder per level of the tree it walks.
  platform::raise_open_file_limit();
  const auto output = platform::OutputStream::standard(platform::StandardStream::kOutput);
  const auto errors = platform::OutputStream::standard(platform::StandardStream::kError);

  vantae::ParseOutcome parsed = vantae::parse_command_line(argc, argv);
  if (const auto* help = std::get_if<vantae::HelpRequest>(&parsed)) {
    output.write_best_effort(help->text);
    return vantae::kExitSuccess;
  }
  if (const auto* usage = std::get_if<vantae::UsageError>(&parsed)) {
    errors.write_best_effort(usage->text);
    return vantae::kExitUsage;
  }

  const auto& args = std::get<vantae::Args>(parsed);
  const vantae::Report report(
      args.json_progress ? vantae::OutputMode::kJson : vantae::OutputMode::kPlain,
      vantae::standard_output());
  // The run holds what the manifest declares, and a server can declare more than fits: running
  // out of memory ends the run like any other failure, not the program.
  vantae::Result<void> outcome;
  try {
    outcome = vantae::run_update(args, report);
  } catch (const std::bad_alloc&) {
    outcome = vantae::fail("out of memory");
  }
  return vantae::finish_run(outcome, errors);
}
