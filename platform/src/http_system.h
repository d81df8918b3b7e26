#pragma once

// The parts of the HTTP client that differ by system.

#include <curl/curl.h>

namespace platform {

/// libcurl's socket open callback: a socket that programs started later do not inherit, so a
/// connection kept for a later request does not leak into them.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);

/// Points `easy` at the system's own store of certificate authorities for TLS verification.
void use_system_ca_store(CURL* easy);

}  // namespace platform
