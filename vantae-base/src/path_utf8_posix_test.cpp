#include <string>

#include <gtest/gtest.h>

#include "vantae/path_utf8.h"

namespace vantae {
namespace {

// A POSIX name is bytes: text that is not UTF-8 passes both ways untouched.
TEST(PathUtf8Posix, BytesPassUnchanged) {
  const std::string bytes = "x\xff\xfe.\xc3";
  EXPECT_EQ(path_from_utf8(bytes).native(), bytes);
  EXPECT_EQ(path_to_utf8(std::filesystem::path(bytes)), bytes);
}

}  // namespace
}  // namespace vantae
