#include <sys/socket.h>

#include "http_system.h"

namespace platform {

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl's build already names the system's CA file and folder.
void use_system_ca_store(CURL*) {}

}  // namespace platform
