#include "vantae/error.h"

#include <string>

namespace vantae {

Error Error::from_os_error(int code) {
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

std::string Error::describe() const {
  std::string text;
  for (const std::string& part : chain_) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

}  // namespace vantae
