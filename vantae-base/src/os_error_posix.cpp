#include "vantae/error.h"

#include <cstring>
#include <string>

namespace vantae {

std::string os_error_text(int code) {
  // strerror_r's GNU form may return a static string instead of filling the buffer.
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vantae
