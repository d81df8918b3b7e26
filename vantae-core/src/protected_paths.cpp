#include "vantae/protected_paths.h"

#include <algorithm>
#include <system_error>

#include "vantae/fsutil.h"
#include "vantae/path_utf8.h"

namespace vantae {
namespace {

template <std::size_t N>
bool any_component_in(const std::filesystem::path& path,
                      const std::array<std::string_view, N>& names) {
  const std::vector<std::string> components = path_components(path);
  return std::any_of(components.begin(), components.end(), [&](const std::string& component) {
    return std::find(names.begin(), names.end(), component) != names.end();
  });
}

// The raw names of a POSIX path, split as the platform splits it: a leading "/" is the root,
// doubled separators count once, and "." is dropped unless it opens a relative path.
std::vector<std::string_view> raw_components(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty() && (piece != "." || (parts.empty() && pos == 0))) parts.push_back(piece);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  const std::string text = path_to_utf8(path);
  for (const std::string_view raw : raw_components(text)) out.push_back(to_lossy_utf8(raw));
  return out;
}

bool is_excluded_path(const std::filesystem::path& path) {
  return any_component_in(path, kExcludedNames);
}

bool is_launcher_file(const std::filesystem::path& path) {
  return any_component_in(path, kLauncherFileNames);
}

bool is_user_data_path(const std::filesystem::path& path) {
  return any_component_in(path, kUserDataNames);
}

bool is_partial_download(const std::filesystem::path& path) {
  const std::string text = path_to_utf8(path);
  const std::vector<std::string_view> parts = raw_components(text);
  if (parts.empty()) return false;
  const std::string_view name = parts.back();
  if (name == "/" || name == "." || name == "..") return false;
  return name.ends_with(kPartFileSuffix) && to_lossy_utf8(name) == name;
}

std::optional<std::string> key_inside_install(const std::filesystem::path& install_dir,
                                              const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(install_dir, error);
  if (error) return std::nullopt;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  const std::filesystem::path relative = file.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return manifest_key_for_path(relative);
}

std::string manifest_key_for_path(const std::filesystem::path& relative) {
  std::string key;
  for (const std::string& component : path_components(relative)) {
    if (!key.empty()) key += '/';
    key += component;
  }
  return key;
}

std::string normalize_manifest_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  std::size_t pos = 0;
  while (pos <= key.size()) {
    std::size_t end = key.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view piece = key.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out += '/';
      out.append(piece);
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace vantae
