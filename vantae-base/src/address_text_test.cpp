#include "vantae/address_text.h"

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(RedactAddressPassword, HidesOnlyThePassword) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host:8080/channels/live.json",
       "http://user:***@host:8080/channels/live.json"},
      {"https://user:s%40cret@host", "https://user:***@host"},
      // A raw "@" in the password: the user information ends at the last one.
      {"http://user:p@ss@host/x", "http://user:***@host/x"},
      {"http://:secret@host/", "http://:***@host/"},
      // A later ":" belongs to the password.
      {"http://user:a:b@host?q=1", "http://user:***@host?q=1"},
      // Without a scheme the address is taken from its start.
      {"user:secret@host/channels/live.json", "user:***@host/channels/live.json"},
      // No password: unchanged.
      {"http://127.0.0.1:8080/channels/live.json", "http://127.0.0.1:8080/channels/live.json"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://user:@host/x", "http://user:@host/x"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host?u=a:b@c", "http://host?u=a:b@c"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_address_password(c.address), c.shown) << c.address;
  }
}

}  // namespace
}  // namespace vantae
