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

Error Error::from_errno(int code) {
  Error error(os_error_text(code));
  error.os_error_ = code;
  return error;
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

}  // namespace vantae
