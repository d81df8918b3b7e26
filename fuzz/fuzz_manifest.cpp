// Reads arbitrary bytes as a channel manifest. Anything that reads must validate, and its signing
// bytes must read back as the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantae/manifest.h"
#include "vantae/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto envelope = vantae::parse_manifest(body);
  if (!envelope) return 0;
  if (!vantae::validate_manifest(*envelope->manifest)) std::abort();
  auto bytes = vantae::manifest_signing_bytes(envelope->manifest);
  if (!bytes) std::abort();
  auto again = vantae::parse_manifest(*bytes);
  if (!again || again->signature) std::abort();
  auto bytes_again = vantae::manifest_signing_bytes(again->manifest);
  if (!bytes_again || *bytes_again != *bytes) std::abort();
  return 0;
}
