#include "part_file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "vantae/key_rules.h"
#include "vantae/path_utf8.h"
#include "vantae/sha256.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// The longest file name that the file systems the patcher writes to take, in the system's own
// units: bytes on POSIX, UTF-16 units on Windows.
constexpr std::size_t kMaxNameUnits = 255;
// Hexadecimal digits of the name's own digest in a shortened part file name.
constexpr std::size_t kNameDigestDigits = 16;

// How many of the system's units the code point `c` takes in a file name.
std::size_t name_units(char32_t c) {
  if constexpr (sizeof(fs::path::value_type) == 1) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  } else {
    return c > 0xFFFF ? 2 : 1;
  }
}

std::size_t name_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) units += name_units(decode_utf8(text, i).value_or(0));
  return units;
}

// The part of a part file's name that stands for the target's name `name` (valid UTF-8) when the
// whole name would not fit in `room` units: as much of the name as fits, whole characters only,
// then "~" and the start of the name's own SHA-256. Two long names in one folder get one part
// file name only when they begin alike and their digests begin alike too; and a name that looks
// like such a stem is fetched in turn with the long one, never at the same time, as every pair
// of names whose part files coincide is.
Result<std::string> shortened_stem(std::string_view name, std::size_t room) {
  auto digest = Sha256::start();
  if (!digest) return fail(std::move(digest.error()));
  digest->update(name);
  const std::string mark = "~" + digest->finish().substr(0, kNameDigestDigits);
  const std::size_t limit = room - mark.size();
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < name.size()) {
    std::size_t next = end;
    const std::size_t width = name_units(decode_utf8(name, next).value_or(0));
    if (units + width > limit) break;
    units += width;
    end = next;
  }
  return std::string(name.substr(0, end)) + mark;
}

}  // namespace

Result<fs::path> part_file_path(const ChangedFile& file) {
  const fs::path name = file.target.filename();
  const std::string text = path_to_utf8(name);
  if (name.empty() || !is_valid_utf8(text) || path_from_utf8(text) != name)
    return fail("target path has no utf-8 file name");
  if (file.sha256.size() < 12) return fail("sha256 is unexpectedly short");
  const std::string suffix = "." + file.sha256.substr(0, 12) + std::string(kPartFileSuffix);
  std::string stem = text;
  if (name_units(text) + suffix.size() > kMaxNameUnits) {
    auto shortened = shortened_stem(text, kMaxNameUnits - suffix.size());
    if (!shortened) return fail(std::move(shortened.error()));
    stem = std::move(*shortened);
  }
  fs::path part = file.target;
  part.replace_filename(path_from_utf8(stem + suffix));
  return part;
}

}  // namespace vantae
