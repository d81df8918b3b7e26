#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_manager.h"
#include "platform/process.h"
#include "vantae/path_utf8.h"

namespace platform {

namespace {

// Explorer selects nothing when given a path relative to a folder it does not know.
std::string absolute(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(vantae::path_from_utf8(path), ec);
  if (ec) return path;
  return vantae::path_to_utf8(full);
}

}  // namespace

vantae::Result<void> show_in_file_manager(const std::string& path) {
  ProcessOptions options;
  options.program = "explorer.exe";
  // One argument: the platform's quoting encloses it in quotes when the path holds a space,
  // which is how Explorer reads a path after "/select,".
  options.args = {"/select," + absolute(path)};
  options.lookup = ProgramLookup::kSearchPath;
  options.stdin_mode = Stdio::kInherit;
  options.stdout_mode = Stdio::kInherit;
  options.stderr_mode = Stdio::kInherit;
  auto explorer = Process::start(options);
  if (!explorer) return tl::unexpected(explorer.error());
  explorer->detach();
  return {};
}

}  // namespace platform
