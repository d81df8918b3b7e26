#include "vantae/error.h"

#include <cstring>
#include <string>

namespace vantae {

std::string os_error_text(int code) {
  // The C runtime's text for an errno value; strerror_s fills the buffer, truncating if need be.
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, code) != 0) buffer[0] = '\0';
  return std::string(buffer) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vantae
