// Decodes arbitrary text as strict Base64: whatever decodes must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantae/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = vantae::decode_base64_strict(text);
  if (!decoded) return 0;
  if (vantae::encode_base64(*decoded) != text) std::abort();
  return 0;
}
