#include <variant>

#include "args.h"
#include "exit_status.h"
#include "platform/streams.h"
#include "update_run.h"

int main(int argc, char** argv) {
  vantae::prepare_standard_streams();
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
  return vantae::finish_run(vantae::run_update(args), errors);
}
