#include "vantae/key_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

// A run of lower-case letters whose upper-case forms follow the same offset. With `step` 2 only
// every other code point of the run is lower case (upper and lower alternate), the first one
// included.
struct CaseRun {
  char16_t first;
  char16_t last;
  char16_t upper_of_first;
  std::uint8_t step;
};

// Sorted by `first`, runs do not overlap. Written by hand from the scripts' letter pairs. The
// dotless i (U+0131) and the long s (U+017F) are left alone on purpose: Windows does not treat
// them as "I" and "S" in file names, and folding them would make a manifest look like it names
// one file twice where the disk holds two.
constexpr CaseRun kCaseRuns[] = {
    {0x0061, 0x007A, 0x0041, 1},  // Basic Latin
    {0x00B5, 0x00B5, 0x039C, 1},  // micro sign -> Greek capital mu
    {0x00E0, 0x00F6, 0x00C0, 1},  // Latin-1
    {0x00F8, 0x00FE, 0x00D8, 1}, {0x00FF, 0x00FF, 0x0178, 1},
    {0x0101, 0x012F, 0x0100, 2},  // Latin Extended-A
    {0x0133, 0x0137, 0x0132, 2}, {0x013A, 0x0148, 0x0139, 2},
    {0x014B, 0x0177, 0x014A, 2}, {0x017A, 0x017E, 0x0179, 2},
    {0x0180, 0x0180, 0x0243, 1},  // Latin Extended-B
    {0x0183, 0x0185, 0x0182, 2}, {0x0188, 0x0188, 0x0187, 1},
    {0x018C, 0x018C, 0x018B, 1}, {0x0192, 0x0192, 0x0191, 1},
    {0x0195, 0x0195, 0x01F6, 1}, {0x0199, 0x0199, 0x0198, 1},
    {0x019A, 0x019A, 0x023D, 1}, {0x019E, 0x019E, 0x0220, 1},
    {0x01A1, 0x01A5, 0x01A0, 2}, {0x01A8, 0x01A8, 0x01A7, 1},
    {0x01AD, 0x01AD, 0x01AC, 1}, {0x01B0, 0x01B0, 0x01AF, 1},
    {0x01B4, 0x01B6, 0x01B3, 2}, {0x01B9, 0x01B9, 0x01B8, 1},
    {0x01BD, 0x01BD, 0x01BC, 1}, {0x01BF, 0x01BF, 0x01F7, 1},
    {0x01C5, 0x01C5, 0x01C4, 1},  // Dž, dž -> DŽ, and the same for LJ and NJ
    {0x01C6, 0x01C6, 0x01C4, 1}, {0x01C8, 0x01C8, 0x01C7, 1},
    {0x01C9, 0x01C9, 0x01C7, 1}, {0x01CB, 0x01CB, 0x01CA, 1},
    {0x01CC, 0x01CC, 0x01CA, 1}, {0x01CE, 0x01DC, 0x01CD, 2},
    {0x01DD, 0x01DD, 0x018E, 1}, {0x01DF, 0x01EF, 0x01DE, 2},
    {0x01F2, 0x01F2, 0x01F1, 1}, {0x01F3, 0x01F3, 0x01F1, 1},
    {0x01F5, 0x01F5, 0x01F4, 1}, {0x01F9, 0x021F, 0x01F8, 2},
    {0x0223, 0x0233, 0x0222, 2}, {0x023C, 0x023C, 0x023B, 1},
    {0x0242, 0x0242, 0x0241, 1}, {0x0247, 0x024F, 0x0246, 2},
    {0x0253, 0x0253, 0x0181, 1},  // IPA letters whose capitals are in Latin Extended-B
    {0x0254, 0x0254, 0x0186, 1}, {0x0256, 0x0257, 0x0189, 1},
    {0x0259, 0x0259, 0x018F, 1}, {0x025B, 0x025B, 0x0190, 1},
    {0x0260, 0x0260, 0x0193, 1}, {0x0263, 0x0263, 0x0194, 1},
    {0x0268, 0x0268, 0x0197, 1}, {0x0269, 0x0269, 0x0196, 1},
    {0x026F, 0x026F, 0x019C, 1}, {0x0272, 0x0272, 0x019D, 1},
    {0x0275, 0x0275, 0x019F, 1}, {0x0280, 0x0280, 0x01A6, 1},
    {0x0283, 0x0283, 0x01A9, 1}, {0x0288, 0x0288, 0x01AE, 1},
    {0x0289, 0x0289, 0x0244, 1}, {0x028A, 0x028B, 0x01B1, 1},
    {0x028C, 0x028C, 0x0245, 1}, {0x0292, 0x0292, 0x01B7, 1},
    {0x0371, 0x0373, 0x0370, 2},  // Greek
    {0x0377, 0x0377, 0x0376, 1}, {0x037B, 0x037D, 0x03FD, 1},
    {0x03AC, 0x03AC, 0x0386, 1}, {0x03AD, 0x03AF, 0x0388, 1},
    {0x03B1, 0x03C1, 0x0391, 1}, {0x03C2, 0x03C2, 0x03A3, 1},  // final sigma
    {0x03C3, 0x03CB, 0x03A3, 1}, {0x03CC, 0x03CC, 0x038C, 1},
    {0x03CD, 0x03CE, 0x038E, 1}, {0x03D0, 0x03D0, 0x0392, 1},
    {0x03D1, 0x03D1, 0x0398, 1}, {0x03D5, 0x03D5, 0x03A6, 1},
    {0x03D6, 0x03D6, 0x03A0, 1}, {0x03D7, 0x03D7, 0x03CF, 1},
    {0x03D9, 0x03EF, 0x03D8, 2}, {0x03F0, 0x03F0, 0x039A, 1},
    {0x03F1, 0x03F1, 0x03A1, 1}, {0x03F2, 0x03F2, 0x03F9, 1},
    {0x03F3, 0x03F3, 0x037F, 1}, {0x03F5, 0x03F5, 0x0395, 1},
    {0x03F8, 0x03F8, 0x03F7, 1}, {0x03FB, 0x03FB, 0x03FA, 1},
    {0x0430, 0x044F, 0x0410, 1},  // Cyrillic
    {0x0450, 0x045F, 0x0400, 1}, {0x0461, 0x0481, 0x0460, 2},
    {0x048B, 0x04BF, 0x048A, 2}, {0x04C2, 0x04CE, 0x04C1, 2},
    {0x04CF, 0x04CF, 0x04C0, 1}, {0x04D1, 0x052F, 0x04D0, 2},
    {0x0561, 0x0586, 0x0531, 1},  // Armenian
    {0x1E01, 0x1E95, 0x1E00, 2},  // Latin Extended Additional
    {0x1E9B, 0x1E9B, 0x1E60, 1}, {0x1EA1, 0x1EFF, 0x1EA0, 2},
    {0x1F00, 0x1F07, 0x1F08, 1},  // Greek Extended
    {0x1F10, 0x1F15, 0x1F18, 1}, {0x1F20, 0x1F27, 0x1F28, 1},
    {0x1F30, 0x1F37, 0x1F38, 1}, {0x1F40, 0x1F45, 0x1F48, 1},
    {0x1F51, 0x1F57, 0x1F59, 2}, {0x1F60, 0x1F67, 0x1F68, 1},
    {0x1F70, 0x1F71, 0x1FBA, 1}, {0x1F72, 0x1F75, 0x1FC8, 1},
    {0x1F76, 0x1F77, 0x1FDA, 1}, {0x1F78, 0x1F79, 0x1FF8, 1},
    {0x1F7A, 0x1F7B, 0x1FEA, 1}, {0x1F7C, 0x1F7D, 0x1FFA, 1},
    {0x1F80, 0x1F87, 0x1F88, 1}, {0x1F90, 0x1F97, 0x1F98, 1},
    {0x1FA0, 0x1FA7, 0x1FA8, 1}, {0x1FB0, 0x1FB1, 0x1FB8, 1},
    {0x1FB3, 0x1FB3, 0x1FBC, 1}, {0x1FBE, 0x1FBE, 0x0399, 1},
    {0x1FC3, 0x1FC3, 0x1FCC, 1}, {0x1FD0, 0x1FD1, 0x1FD8, 1},
    {0x1FE0, 0x1FE1, 0x1FE8, 1}, {0x1FE5, 0x1FE5, 0x1FEC, 1},
    {0x1FF3, 0x1FF3, 0x1FFC, 1}, {0x2170, 0x217F, 0x2160, 1},  // small Roman numerals
    {0x24D0, 0x24E9, 0x24B6, 1},                               // circled small letters
    {0xFF41, 0xFF5A, 0xFF21, 1},                               // full-width Latin
};

char32_t upcase(char32_t c) {
  // Characters outside the Basic Multilingual Plane are two UTF-16 units on Windows, and each
  // unit upper-cases to itself, so they stay.
  if (c > 0xFFFF) return c;
  const auto* run = std::upper_bound(
      std::begin(kCaseRuns), std::end(kCaseRuns), c,
      [](char32_t value, const CaseRun& candidate) { return value < candidate.first; });
  if (run == std::begin(kCaseRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->step != 0) return c;
  return run->upper_of_first + (c - run->first);
}

// Whether `c` equals the ASCII letter `upper` in either letter case.
bool is_letter(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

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

// Keys separate folders with "\" as well as "/" on every system.
constexpr NameRules kKeyRules = NameRules::kWindows;

bool is_key_separator(char c) { return is_separator(c, kKeyRules); }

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

// Length of the name of a key starting at `from`, up to the next separator or the end.
std::size_t name_length(std::string_view key, std::size_t from) {
  return name_end(key, from, kKeyRules) - from;
}

bool is_absolute(std::string_view key) {
  if (key.size() >= 3 && is_ascii_letter(key[0]) && key[1] == ':' && is_key_separator(key[2])) {
    return true;  // C:\ or C:/
  }
  if (key.size() < 2 || !is_key_separator(key[0]) || !is_key_separator(key[1])) return false;
  if (key.starts_with("\\\\?\\")) return true;                                    // \\?\...
  if (key.size() >= 4 && key[2] == '.' && is_key_separator(key[3])) return true;  // \\.\...
  const std::size_t server = name_length(key, 2);
  if (server == 0 || 2 + server >= key.size()) return false;
  return name_length(key, 2 + server + 1) > 0;  // \\server\share
}

// Whether `normalize_manifest_key` gives `key` back unchanged: no "\", no empty and no "."
// piece.
bool is_normal_key(std::string_view key) {
  if (key.find('\\') != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (piece.empty() || piece == ".") return false;
    start += length + 1;
  }
  return true;
}

constexpr std::string_view kForbiddenCharacterFault =
    "holds a character that a Windows file name cannot (< > : \" | ? * or a control character)";

}  // namespace

Result<void> validate_relative_path(std::string_view key, NameRules rules) {
  if (key.empty()) return fail("empty relative path");
  if (is_absolute(key)) return fail("absolute paths are not allowed: " + std::string(key));

  const auto unsafe = [&] { return fail("unsafe path component in " + std::string(key)); };
  // A root without a prefix, or a drive letter with no root after it ("C:x", "C:").
  if (is_key_separator(key[0])) return unsafe();
  if (is_ascii_letter(key[0]) && key.size() >= 2 && key[1] == ':') return unsafe();
  // A NUL would cut the path short at the system call ("..\0x" opens ".."), so no piece that
  // passes this check could be trusted to name what it says.
  if (key.find('\0') != std::string_view::npos) return unsafe();

  bool first = true;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (piece == ".." || (first && piece == ".")) return unsafe();
    first = false;
    start += length + 1;
  }
  if (rules == NameRules::kPosix) return {};

  // A name the system cannot create: checked for every piece, and so for the part file beside
  // the target too, whose name only adds an extension to the last piece.
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (!piece.empty() && piece != ".") {
      if (const auto fault = file_name_fault(piece, rules)) {
        return fail("path component '" + std::string(piece) + "' in " + std::string(key) + " " +
                    std::string(*fault));
      }
    }
    start += length + 1;
  }
  return {};
}

bool is_windows_device_name(std::string_view name) {
  // Windows takes the device's name from before the first dot or colon and ignores spaces at
  // its end, so "CON", "con .txt" and "Con.0123456789ab.part" all open the console.
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (base.ends_with(' ')) base.remove_suffix(1);
  if (base.size() == 3) {
    constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
    return std::any_of(kDevices.begin(), kDevices.end(), [&](std::string_view device) {
      return is_letter(base[0], device[0]) && is_letter(base[1], device[1]) &&
             is_letter(base[2], device[2]);
    });
  }
  if (base.size() < 4) return false;
  const bool com = is_letter(base[0], 'C') && is_letter(base[1], 'O') && is_letter(base[2], 'M');
  const bool lpt = is_letter(base[0], 'L') && is_letter(base[1], 'P') && is_letter(base[2], 'T');
  if (!com && !lpt) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three, in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::optional<std::string_view> file_name_fault(std::string_view piece, NameRules rules) {
  if (rules != NameRules::kWindows) return std::nullopt;
  if (is_windows_device_name(piece)) return "is a Windows device name";
  // Windows drops a trailing dot or space from a name it opens, so such a key would write one
  // file and find another.
  if (piece.ends_with('.') || piece.ends_with(' ')) {
    return "ends in a dot or a space, which a Windows file name cannot";
  }
  // A colon would write an alternate stream of another file; the others are refused outright.
  const bool forbidden = std::any_of(piece.begin(), piece.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
  });
  if (forbidden) return kForbiddenCharacterFault;
  return std::nullopt;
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

std::string upcase_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    if (const auto c = decode_utf8(name, i)) {
      append_utf8(out, upcase(*c));
    } else {
      out += name[start];  // not UTF-8: kept, so it still only equals itself
      i = start + 1;
    }
  }
  return out;
}

std::string key_comparison_form(std::string_view key, NameRules rules) {
  std::string normal = normalize_manifest_key(key);
  if (rules == NameRules::kWindows) return upcase_name(normal);
  return normal;
}

std::string_view key_comparison_form(std::string_view key, std::string& storage, NameRules rules) {
  if (rules == NameRules::kPosix && is_normal_key(key)) return key;
  storage = key_comparison_form(key, rules);
  return storage;
}

bool key_names_no_file(std::string_view key) {
  if (!key.empty() && is_key_separator(key.back())) return true;
  return key.size() >= 2 && key.back() == '.' && is_key_separator(key[key.size() - 2]);
}

std::string key_with_native_separators(std::string_view key, NameRules rules) {
  std::string out(key);
  const char from = rules == NameRules::kWindows ? '/' : '\\';
  const char to = rules == NameRules::kWindows ? '\\' : '/';
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::filesystem::path key_install_path(const std::filesystem::path& install_dir,
                                       std::string_view key) {
  return install_dir / path_from_utf8(key_with_native_separators(key, kHostNameRules));
}

std::vector<std::string> path_text_components(std::string_view text, NameRules rules) {
  std::vector<std::string> out;
  for (const std::string_view raw : raw_components(text, rules)) out.push_back(to_lossy_utf8(raw));
  return out;
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  return path_text_components(native_text(path.native()), kHostNameRules);
}

std::string manifest_key_for_path(const std::filesystem::path& relative) {
  std::string key;
  for (const std::string& component : path_components(relative)) {
    if (!key.empty()) key += '/';
    key += component;
  }
  return key;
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

}  // namespace vantae
