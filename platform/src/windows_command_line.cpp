#include "windows_command_line.h"

#include <cstddef>

namespace platform {

std::string quote_windows_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t\n\v") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (quote) out.push_back('"');
  // Backslashes are literal except in a run that ends at a double quote, where each pair stands
  // for one; so a run is doubled when a quote (its own or the closing one) follows it.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(quote ? 2 * backslashes : backslashes, '\\');
  if (quote) out.push_back('"');
  return out;
}

std::optional<std::string> windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& item = argv[i];
    if (item.find('\0') != std::string::npos) return std::nullopt;
    if (i == 0) {
      // The program's name ends at the next quote when it starts with one, else at the first
      // space or tab; backslashes in it are never escapes.
      if (item.find('"') != std::string::npos) return std::nullopt;
      const bool quote = item.empty() || item.find_first_of(" \t") != std::string::npos;
      line += quote ? '"' + item + '"' : item;
      continue;
    }
    line.push_back(' ');
    line += quote_windows_argument(item);
  }
  return line;
}

}  // namespace platform
