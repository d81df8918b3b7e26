#include <filesystem>

#include <gtest/gtest.h>

#include "vantae/display_path.h"

namespace vantae {
namespace {

namespace fs = std::filesystem;

// Windows shows paths with "\" whichever separator built them, and a UTF-16 name that UTF-8
// cannot spell (an unpaired surrogate) with U+FFFD.
TEST(DisplayPathWin32, DisplayPathShowsTheSystemForm) {
  EXPECT_EQ(display_path(fs::path(L"C:/games/qel") / L"data/a.pak"), "C:\\games\\qel\\data\\a.pak");
  EXPECT_EQ(display_path(fs::path(L"C:\\g\\caf\u00e9\xd800.bin")),
            "C:\\g\\caf\xc3\xa9\xef\xbf\xbd.bin");
}

}  // namespace
}  // namespace vantae
