/*
 * Checks which commands the context built from empty embedded assets grants to each window label.
 * A table pairs nineteen command names with whether the "main" window may call them. Every
 * command, whether or not "main" has it, must be refused to any other label, here "other".
 */
#include "app_context.h"

#include <gtest/gtest.h>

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
    // The command name is streamed into the message so a failing row names itself.
    EXPECT_EQ(context.allows("main", c.command), c.granted) << c.command;
    EXPECT_FALSE(context.allows("other", c.command)) << c.command;
  }
}

}  // namespace
}  // namespace launcher
