#pragma once

// The patcher's help text, shared by the parser's tests and the tests of the built program.

#include <string>

namespace vantae::testing {

/// The help text of a patcher started as `program` while VANTAE_MANIFEST_PUBLIC_KEY holds
/// `env_value` (empty when the variable is unset).
inline std::string expected_help(const std::string& program, const std::string& env_value) {
  return "Patch or repair a local install from an Vantae patch server\n"
         "\n"
         "Usage: " +
         program +
         " [OPTIONS] --install-dir <INSTALL_DIR> --server <SERVER>\n"
         "\n"
         "Options:\n"
         "      --install-dir <INSTALL_DIR>\n"
         "      --server <SERVER>\n"
         "      --channel <CHANNEL>                        [default: live]\n"
         "      --trusted-public-key <TRUSTED_PUBLIC_KEY>  [env: VANTAE_MANIFEST_PUBLIC_KEY=" +
         env_value +
         "]\n"
         "      --prune\n"
         "      --json-progress\n"
         "      --state-dir <STATE_DIR>\n"
         "  -h, --help                                     Print help\n";
}

}  // namespace vantae::testing
