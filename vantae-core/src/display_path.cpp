#include "vantae/display_path.h"

#include <string>
#include <utility>

#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace vantae {

std::string display_path(const std::filesystem::path& path) {
  // Shown as the system writes it: with the preferred separator (a no-op on POSIX).
  std::filesystem::path shown = path;
  shown.make_preferred();
  return to_lossy_utf8(path_to_utf8(shown));
}

Error path_error(Error error, std::string_view verb, const std::filesystem::path& path) {
  return std::move(error).context(std::string(verb) + " " + display_path(path));
}

}  // namespace vantae
