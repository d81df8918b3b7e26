#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

#include "http_system.h"

namespace platform {

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Overlapped, as libcurl's own socket() call makes it.
  return ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// OpenSSL knows no store of its own here: libcurl hands it the authorities of the Windows
// certificate store, so a certificate from a publisher's usual authority verifies.
void use_system_ca_store(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace platform
