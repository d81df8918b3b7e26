/*
 * Checks the descriptor built from empty assets. The main window must be granted exactly the
 * commands marked true and none of those marked false, and a window with any other label must be
 * granted nothing. The window's background colour must also match the body background in the
 * page's style sheet, so the two cannot drift apart.
 */
#include "launcher_descriptor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace launcher {
namespace {

TEST(BuildAppContext, GrantsTheDefaultSetAndTheDragToTheMainWindowOnly) {
  shell::AppContext context = build_app_context(shell::EmbeddedAssets{});
  struct Case {
    const char* command;
    bool granted;
  };
  for (const Case& c : {
           Case{"window.start_dragging", true},
           Case{"window.toggle_maximize", true},
           Case{"window.is_maximized", true},
           Case{"window.inner_size", true},
           Case{"app.version", true},
           Case{"event.listen", true},
           Case{"event.emit", true},
           Case{"webview.toggle_devtools", true},
           Case{"window.minimize", false},
           Case{"window.maximize", false},
           Case{"window.unmaximize", false},
           Case{"window.close", false},
           Case{"window.show", false},
           Case{"window.hide", false},
           Case{"window.set_size", false},
           Case{"window.set_position", false},
           Case{"window.set_title", false},
           Case{"window.set_focus", false},
           Case{"app.exit", false},
       }) {
    // Every command is also refused for "other", because the one capability names only the "main"
    // window.
    EXPECT_EQ(context.allows("main", c.command), c.granted) << c.command;
    EXPECT_FALSE(context.allows("other", c.command)) << c.command;
  }
}

TEST(BuildAppContext, TheWindowShowsThePageBackgroundUntilThePagePaints) {
  // VANTAE_SOURCE_DIR comes from the build, so the style sheet is read from the source tree, not
  // from the embedded assets.
  std::ifstream in(std::string(VANTAE_SOURCE_DIR) + "/launcher/page/styles.css");
  const std::string css{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::smatch body;
  // The pattern takes a lowercase six-digit hex background from the body rule; a shorthand or
  // uppercase colour does not match and fails with the message below.
  ASSERT_TRUE(
      std::regex_search(css, body, std::regex(R"(body\s*\{[^}]*background:\s*(#[0-9a-f]{6});)")))
      << "no background colour for body in the style sheet";

  const shell::WindowConfig window = build_app_context(shell::EmbeddedAssets{}).windows.at(0);
  ASSERT_TRUE(window.background_color);
  // Eight characters hold "#", six hex digits and the terminator; {0x07, 0x09, 0x0b} prints as
  // "#07090b".
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", window.background_color->red,
                window.background_color->green, window.background_color->blue);
  EXPECT_EQ(colour, body[1].str());
}

}  // namespace
}  // namespace launcher
