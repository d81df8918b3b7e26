#pragma once

#include <string>
#include <string_view>

namespace vantae {

/// `address` as it may be shown: a password in its user information (`user:PASSWORD@host`)
/// becomes `***`, the user name and everything else unchanged. The scheme and "//" are optional;
/// the user information ends at the last "@" before the first "/", "?" or "#" of the authority.
/// An address without a password (no user information, no ":" in it, or an empty password)
/// comes back byte for byte.
std::string redact_address_password(std::string_view address);

}  // namespace vantae
