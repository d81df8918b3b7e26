#include "vantae/protected_paths.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "vantae/utf8.h"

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

bool is_separator(char c, NameRules rules) {
  return c == '/' || (rules == NameRules::kWindows && c == '\\');
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// End of the name that starts at `from`: the next separator or the end of `text`.
std::size_t name_end(std::string_view text, std::size_t from, NameRules rules) {
  while (from < text.size() && !is_separator(text[from], rules)) ++from;
  return from;
}

// Length of the drive or share prefix that opens `text` under Windows rules, 0 when there is none.
// Two separators with no server name after them are a root, not a prefix.
std::size_t prefix_length(std::string_view text) {
  constexpr NameRules kRules = NameRules::kWindows;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return 2;
  if (text.size() < 3 || !is_separator(text[0], kRules) || !is_separator(text[1], kRules)) {
    return 0;
  }
  const std::size_t server_end = name_end(text, 2, kRules);
  if (server_end == 2) return 0;
  if (server_end == text.size()) return server_end;
  const std::size_t share_end = name_end(text, server_end + 1, kRules);
  return share_end > server_end + 1 ? share_end : server_end;
}

// The raw components of a path's text, split as the system of `rules` splits it: a prefix
// (Windows only), a root, then the names; doubled separators count once, and "." is dropped
// unless it opens the path.
std::vector<std::string_view> raw_components(std::string_view text, NameRules rules) {
  std::vector<std::string_view> parts;
  std::size_t pos = rules == NameRules::kWindows ? prefix_length(text) : 0;
  if (pos > 0) parts.push_back(text.substr(0, pos));
  if (pos < text.size() && is_separator(text[pos], rules)) {
    parts.push_back(rules == NameRules::kWindows ? "\\" : "/");
  }
  while (pos <= text.size()) {
    const std::size_t end = name_end(text, pos, rules);
    const std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty() && (piece != "." || (parts.empty() && pos == 0))) parts.push_back(piece);
    pos = end + 1;
  }
  return parts;
}

// A path's own text: the bytes of a POSIX path; a Windows path's UTF-16 as UTF-8, where a lone
// surrogate is written in the three-byte form UTF-8 forbids, so it still counts as invalid.
template <class Native>
std::string native_text(const Native& native) {
  if constexpr (sizeof(typename Native::value_type) == 1) {
    return std::string(native.begin(), native.end());
  } else {
    std::string out;
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char32_t>(native[i]);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
        const auto low = static_cast<char32_t>(native[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      append_utf8(out, unit);
    }
    return out;
  }
}

}  // namespace

std::vector<std::string> path_text_components(std::string_view text, NameRules rules) {
  std::vector<std::string> out;
  for (const std::string_view raw : raw_components(text, rules)) out.push_back(to_lossy_utf8(raw));
  return out;
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  return path_text_components(native_text(path.native()), kHostNameRules);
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
  const std::string text = native_text(path.native());
  const std::vector<std::string_view> parts = raw_components(text, kHostNameRules);
  if (parts.empty()) return false;
  const std::string_view name = parts.back();
  if (name == "/" || name == "\\" || name == "." || name == "..") return false;
  // A drive or share alone (\\srv\x.part) names no file.
  if (kHostNameRules == NameRules::kWindows && parts.size() == 1 && prefix_length(text) > 0) {
    return false;
  }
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
