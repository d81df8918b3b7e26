// Reads arbitrary text as the install state file and as a channel manifest summary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)launcher::parse_install_state(text);
  (void)launcher::to_json(launcher::summarize_manifest_body(text));
  return 0;
}
