#include "vantae/address_text.h"

#include <cstddef>

namespace vantae {
namespace {

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority of `address` starts: after "scheme://" when there is one, else at 0.
std::size_t authority_start(std::string_view address) {
  const std::size_t marker = address.find("://");
  if (marker == std::string_view::npos || marker == 0) return 0;
  for (std::size_t i = 0; i < marker; ++i) {
    if (!is_scheme_char(address[i], i == 0)) return 0;
  }
  return marker + 3;
}

}  // namespace

std::string redact_address_password(std::string_view address) {
  const std::size_t start = authority_start(address);
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  const std::string_view authority = address.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(address);
  std::string shown(address.substr(0, start + colon + 1));
  shown += "***";
  shown += address.substr(start + at);
  return shown;
}

}  // namespace vantae
