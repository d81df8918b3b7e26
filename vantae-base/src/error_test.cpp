#include "vantae/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(Error, ContextChainsOutermostFirst) {
  Error e = Error::from_os_error(ENOENT).context("open a.txt").context("download x");
  EXPECT_EQ(e.message(), "download x");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.causes()[0], "open a.txt");
#ifdef _WIN32
  // Code 2 is also ERROR_FILE_NOT_FOUND; the text is the system's own and differs by language.
  EXPECT_TRUE(e.causes()[1].ends_with(". (os error 2)")) << e.causes()[1];
#else
  EXPECT_EQ(e.causes()[1], "No such file or directory (os error 2)");
#endif
  EXPECT_EQ(e.os_error(), ENOENT);
  EXPECT_EQ(e.describe(), "download x: open a.txt: " + e.causes()[1]);
  EXPECT_EQ(Error("alone").describe(), "alone");
}

}  // namespace
}  // namespace vantae
