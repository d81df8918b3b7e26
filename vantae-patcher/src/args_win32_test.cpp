#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "args.h"

namespace vantae {
namespace {

// Folder arguments arrive as UTF-8 and must name the same folder in UTF-16, whatever the local
// code page would make of their bytes.
TEST(ParseArgsWin32, FolderArgumentsAreReadAsUtf8) {
  const std::vector<std::string> args = {"vantae-patcher", "--install-dir=C:\\G\\caf\xc3\xa9",
                                         "--server=s", "--state-dir=\xe6\xb8\xb8"};
  const ParseOutcome outcome = parse_args(args, ParseContext{});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome));
  const Args& parsed = std::get<Args>(outcome);
  EXPECT_EQ(parsed.install_dir.native(), L"C:\\G\\caf\u00e9");
  ASSERT_TRUE(parsed.state_dir.has_value());
  EXPECT_EQ(parsed.state_dir->native(), L"\u6e38");
}

}  // namespace
}  // namespace vantae
