// VantaeLauncher: puts the launcher together from its pieces and hands control to the shell.
// Command-line arguments are ignored.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "config.h"
#include "embedded_assets.h"
#include "launcher_descriptor.h"
#include "patch_runner.h"
#include "platform/thread.h"
#include "shell/descriptor.h"
#include "shell/fatal.h"
#include "shell/shell.h"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A failure that escapes any thread ends the process with 101 after one report, as a
// start-up failure does.
[[noreturn]] void on_terminate() {
  std::string message = std::current_exception() ? current_exception_text() : "terminate called";
  shell::report_fatal(message);
  std::_Exit(101);
}

int run_launcher() {
  shell::Builder builder;
  builder.manage(std::make_shared<launcher::PatchState>());
  builder.invoke_handler(launcher::invoke_handler, launcher::command_thread);
  const shell::EmbeddedAssets& assets = launcher::embedded_assets();

  // The descriptor is built on its own thread with a large stack, and nothing else runs
  // meanwhile.
  std::optional<shell::AppContext> context;
  auto thread = platform::Thread::start(
      platform::ThreadOptions{.name = "app-context", .stack_size = kContextThreadStack}, [&] {
        shell::set_thread_label("app-context");
        try {
          context = launcher::build_app_context(assets);
        } catch (...) {
          shell::report_fatal(current_exception_text());
        }
      });
  if (!thread) {
    shell::report_fatal("unable to create thread with 8MiB stack: " + thread.error().describe());
    return 101;
  }
  auto joined = thread->join();
  if (!joined || !context) {
    shell::report_fatal("the generated application descriptor failed during creation" +
                        (joined ? std::string() : ": " + joined.error().describe()));
    return 101;
  }

  // The web view keeps its data beside the settings file, never beside the program: that is the
  // game's install folder, which may not be writable and which --prune walks.
  auto settings_file = launcher::config_file_path();
  if (!settings_file) {
    shell::report_fatal("the web view's data folder has no place: " +
                        settings_file.error().describe());
    return 101;
  }
  std::error_code no_error;
  context->web_view_data_folder = std::filesystem::absolute(settings_file->parent_path(), no_error);
  if (no_error) context->web_view_data_folder = settings_file->parent_path();

  // run ends the process with exit code 0 when the last window closes: it comes back only with
  // an error.
  vantae::Result<void> run = builder.run(*context);
  shell::report_fatal("error while running the launcher: " + run.error().describe());
  return 101;
}

}  // namespace

int main() {
  shell::set_thread_label("main");
  std::set_terminate(on_terminate);
  try {
    return run_launcher();
  } catch (...) {
    shell::report_fatal(current_exception_text());
    return 101;
  }
}
