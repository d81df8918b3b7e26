// Reads arbitrary text as a settings file. A record that reads must survive its own round trip
// through the file form and the compact form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = launcher::config_from_text(text);
  if (!config) return 0;
  auto again = launcher::config_from_text(launcher::config_to_pretty_json(*config));
  if (!again || !(*again == *config)) std::abort();
  auto compact = launcher::config_from_text(launcher::config_to_compact_json(*config));
  if (!compact || !(*compact == *config)) std::abort();
  return 0;
}
