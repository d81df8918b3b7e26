#include <unistd.h>

#include <climits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_manager.h"
#include "platform/process.h"

namespace platform {
namespace {

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  std::string cwd = buffer.data();
  if (cwd.back() != '/') cwd.push_back('/');
  return cwd + path;
}

// Every byte outside the unreserved set is escaped, so the URI carries no quote or backslash
// and cannot change the meaning of the D-Bus argument text around it.
std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

std::string parent_folder(const std::string& absolute_path) {
  auto slash = absolute_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return absolute_path.substr(0, slash);
}

vantae::Result<Process> start_by_name(std::string program, std::vector<std::string> args) {
  ProcessOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.lookup = ProgramLookup::kSearchPath;
  return Process::start(options);
}

vantae::Result<void> open_folder(const std::string& folder) {
  auto opener = start_by_name("xdg-open", {folder});
  if (!opener) return tl::unexpected(opener.error());
  opener->detach();
  return {};
}

}  // namespace

vantae::Result<void> show_in_file_manager(const std::string& path) {
  const std::string full = absolute(path);
  const std::string folder = parent_folder(full);
  auto call = start_by_name(
      "gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(full) + "']", "''"});
  if (!call) return open_folder(folder);

  // Whether the desktop has a file manager on the bus is known only when the call returns;
  // wait for that off the caller's thread and fall back to opening the folder.
  try {
    std::thread([process = std::move(*call), folder]() mutable {
      auto status = process.wait();
      if (!status || *status != 0) (void)open_folder(folder);
    }).detach();
  } catch (const std::system_error&) {
    // The call goes on untracked; its answer is lost, so no fall-back.
  }
  return {};
}

}  // namespace platform
