// The cross-built libcurl and OpenSSL link into a Windows program and work there, with the
// features the HTTP client relies on and nothing the build was meant to leave out.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WindowsDeps, CurlIsBuiltWithOpenSslZlibAndTheThreadedResolver) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3.", 0), 0u) << info->ssl_version;
  EXPECT_NE(info->libz_version, nullptr);
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  EXPECT_TRUE(info->features & CURL_VERSION_ASYNCHDNS);
  EXPECT_TRUE(info->features & CURL_VERSION_THREADSAFE);
  EXPECT_FALSE(info->features & CURL_VERSION_HTTP2);

  std::set<std::string> protocols;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.insert(*p);
  EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));

  // A handle takes the options the HTTP client sets up front.
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PROXY, ""), CURLE_OK);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

// OpenSSL reads its configuration from these folders: they must be Windows folders that only an
// administrator writes, not paths of the build machine (which land under the current drive).
TEST(WindowsDeps, OpenSslLooksForItsFilesUnderProgramFiles) {
  EXPECT_STREQ(OpenSSL_version(OPENSSL_DIR), "OPENSSLDIR: \"C:/Program Files/Common Files/SSL\"");
  EXPECT_STREQ(OpenSSL_version(OPENSSL_ENGINES_DIR),
               "ENGINESDIR: \"C:/Program Files/OpenSSL/lib/engines-3\"");
  EXPECT_STREQ(OpenSSL_version(OPENSSL_MODULES_DIR),
               "MODULESDIR: \"C:/Program Files/OpenSSL/lib/ossl-modules\"");
}

TEST(WindowsDeps, OpenSslHashesSha256) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest.data(), &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
