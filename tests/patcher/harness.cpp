/*
 * Support code for the patcher's end-to-end tests. It reads which patcher to run and for which
 * platform from the environment, once, and builds that patcher's command lines and paths, turning
 * paths into Wine's Z: form for a Windows patcher. It runs the patcher as a child process and
 * publishes signed or unsigned channels into a temporary server folder. `target()` caches its
 * result in a function-local static, so environment changes made after its first call are never
 * seen.
 */
#include "harness.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "vantae/error.h"

namespace vantae::e2e {
std::vector<nlohmann::json> PatcherRun::events() const {
  std::vector<nlohmann::json> result;
  // Parsing without exceptions turns a line that is not JSON into a discarded value instead of
  // throwing; `progress()` drops such lines because they are not objects.
  for (const auto& line : lines()) result.push_back(nlohmann::json::parse(line, nullptr, false));
  return result;
}

std::vector<nlohmann::json> PatcherRun::progress() const {
  std::vector<nlohmann::json> result;
  for (auto& event : events()) {
    if (event.is_object() && event.value("type", "") == "progress") result.push_back(event);
  }
  return result;
}

namespace {

Target read_target() {
  Target result;
  const char* command = std::getenv("VANTAE_PATCHER_COMMAND");
  std::istringstream words(command != nullptr ? command : "");
  // Words are split on white space with no quoting, so an unset or blank variable falls back to
  // the built-in patcher binary.
  for (std::string word; words >> word;) result.command.push_back(word);
  if (result.command.empty()) result.command.push_back(VANTAE_PATCHER_BIN);
  result.windows = result.command.back().ends_with(".exe");
  if (const char* platform = std::getenv("VANTAE_PATCHER_TARGET")) {
    // Any value other than "windows" means the Linux patcher, whatever the command's last word.
    result.windows = std::string_view(platform) == "windows";
  }
  return result;
}

}  // namespace

const Target& target() {
  static const Target kTarget = read_target();
  return kTarget;
}

std::vector<std::string> patcher_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = target().command;
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string native_path(const fs::path& path) {
  std::string text = path.string();
  if (!windows_target()) return text;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  // For example /tmp/x becomes Z:\tmp\x, while a relative a/b becomes a\b with no drive.
  return path.is_absolute() ? "Z:" + text : text;
}

std::string native_path(const fs::path& base, const std::string& key) {
  return native_path(base / key);
}

std::string system_error_text(SystemError error) {
  // Wine's texts: the Windows patcher's messages come from its FormatMessage.
  struct Known {
    int posix;
    int windows;
    const char* windows_text;
  };
  // Zero-initialised; the switch fills in the codes and text for each error value.
  Known known{};
  switch (error) {
    case SystemError::kLocked:
      known = {EWOULDBLOCK, 33, "Lock violation."};
      break;
  }
  if (!windows_target()) return os_error_text(known.posix);
  // For kLocked this gives "Lock violation. (os error 33)".
  return std::string(known.windows_text) + " (os error " + std::to_string(known.windows) + ")";
}

std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only numeric names in /proc are processes; entries such as "self" are skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto line = read_file(entry.path() / "cmdline");
    if (!line) continue;
    for (char& c : *line) {
      // cmdline separates arguments with NUL bytes; making them spaces lets `text` match across
      // argument boundaries.
      if (c == '\0') c = ' ';
    }
    if (line->find(text) != std::string::npos) found.push_back(pid + ": " + *line);
  }
  return found;
}

PatcherRun run_patcher(const std::vector<std::string>& args, const testing::EnvChanges& env,
                       std::chrono::milliseconds timeout) {
  const std::vector<std::string> argv = patcher_argv(args);
  // The key variable is unset by default so the run never inherits it from the test's environment;
  // a caller's entry for the same name replaces this one.
  testing::EnvChanges full = {{"VANTAE_MANIFEST_PUBLIC_KEY", std::nullopt}};
  for (const auto& [name, value] : env) full[name] = value;
  auto result = testing::run_process(argv, {.env = full}, timeout);
  return {result.status, result.out, result.err};
}

Channel::Channel() : key_(*testing::SigningKey::generate()) {}

Manifest Channel::manifest(const std::string& version, const std::string& channel) {
  return testing::make_manifest("vantae-test", channel, version);
}

std::string Channel::add(Manifest& manifest, const std::string& key, const std::string& bytes,
                         bool executable) {
  return *testing::add_blob(root(), manifest, key, bytes, executable);
}

void Channel::publish(const Manifest& manifest, const std::string& file, bool signed_manifest) {
  auto written = testing::write_channel(root(), file, manifest, signed_manifest ? &key_ : nullptr);
  // A channel that cannot be written ends the whole test program at once.
  if (!written) std::abort();
}

std::vector<std::string> patch_args(const fs::path& install_dir, const std::string& server,
                                    const std::optional<std::string>& key,
                                    std::vector<std::string> extra) {
  std::vector<std::string> args = {"--install-dir", native_path(install_dir), "--server", server};
  if (key) {
    args.push_back("--trusted-public-key");
    args.push_back(*key);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // Folder creation errors are ignored; if the file then cannot be opened, nothing is written.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // A linear congruential generator: each byte is the top 8 bits of the state. With seed 0, x
  // starts at 1, and the first step gives 1015568748, whose top byte is 60.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

fs::path part_path(const fs::path& target, const std::string& sha256) {
  fs::path part = target;
  // The part name keeps the target's name and adds the digest's first 12 hex characters, as in
  // a.bin.0123456789ab.part.
  part.replace_filename(target.filename().string() + "." + sha256.substr(0, 12) + ".part");
  return part;
}

}  // namespace vantae::e2e
