#include "vantae/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(Error, ContextChainsOutermostFirst) {
  Error e = Error::from_errno(ENOENT).context("open a.txt").context("download x");
  EXPECT_EQ(e.message(), "download x");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.causes()[0], "open a.txt");
  EXPECT_EQ(e.causes()[1], "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_error(), ENOENT);
}

}  // namespace
}  // namespace vantae
