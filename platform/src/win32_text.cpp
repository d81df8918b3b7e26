/*
 * Builds the extended-length form of an absolute Windows path by splitting it at separators and
 * normalising the pieces here, because the system takes that form as it is.
 */
#include "win32_text.h"

#include <vector>

#include "vantae/utf8.h"

namespace platform {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::optional<std::u16string> extended_length_path(std::u16string_view path) {
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) {
    return std::u16string(path);
  }
  std::u16string prefix;
  std::size_t rest = 0;
  std::size_t kept = 0;  // pieces of the root that ".." must not drop
  const auto is_letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  };
  // "C:\a" gets the prefix "\\?\C:"; "\\srv\share\a" gets "\\?\UNC" with kept = 2, so ".." never
  // drops the server or the share.
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == u':' && is_separator(path[2])) {
    prefix = u"\\\\?\\";
    prefix += path.substr(0, 2);
    rest = 3;
  } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
             !is_separator(path[2])) {
    prefix = u"\\\\?\\UNC";
    rest = 2;
    kept = 2;  // the server and the share
  } else {
    return std::nullopt;
  }
  std::vector<std::u16string_view> pieces;
  std::size_t start = rest;
  // Letting i reach path.size() treats the end as one more separator, so the last piece is taken
  // as well.
  for (std::size_t i = rest; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::u16string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == u".") continue;
    if (piece == u"..") {
      // For example, "C:\a\..\.." leaves no pieces, because the second ".." finds nothing to drop,
      // and the result is "\\?\C:\".
      if (pieces.size() > kept) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  if (pieces.size() < kept) return std::nullopt;  // "\\server" without a share
  std::u16string out = prefix;
  for (const auto piece : pieces) {
    out += u'\\';
    out += piece;
  }
  if (pieces.empty()) out += u'\\';  // the drive's root itself
  return out;
}

}  // namespace platform
