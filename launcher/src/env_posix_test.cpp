/*
 * Sets a process environment variable with POSIX `setenv`, overwriting any old value, or removes
 * it with `unsetenv` when given nullopt.
 */
#include <stdlib.h>

#include "settings_test_support.h"

namespace launcher::testing {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace launcher::testing
