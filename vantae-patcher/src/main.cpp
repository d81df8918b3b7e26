#include <unistd.h>

#include <variant>

#include "args.h"
#include "exit_status.h"
#include "update_run.h"

int main(int argc, char** argv) {
  vantae::prepare_standard_streams();

  vantae::ParseOutcome parsed = vantae::parse_command_line(argc, argv);
  if (const auto* help = std::get_if<vantae::HelpRequest>(&parsed)) {
    vantae::write_best_effort(STDOUT_FILENO, help->text);
    return vantae::kExitSuccess;
  }
  if (const auto* usage = std::get_if<vantae::UsageError>(&parsed)) {
    vantae::write_best_effort(STDERR_FILENO, usage->text);
    return vantae::kExitUsage;
  }

  const auto& args = std::get<vantae::Args>(parsed);
  return vantae::finish_run(vantae::run_update(args), STDERR_FILENO);
}
