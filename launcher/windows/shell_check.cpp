// A launcher with the shell alone: the program file of VantaeLauncher (its resources and
// header settings) around the Windows shell, started the way the launcher starts it, with one
// window of the launcher's kind and a one-page asset table. The tests read its program file
// and start it where the web view cannot come up.

#include <cstdint>
#include <string>

#include "shell/descriptor.h"
#include "shell/fatal.h"
#include "shell/shell.h"

namespace {

// "<!doctype html><title>QEL Vantae</title>", brotli-compressed.
constexpr std::uint8_t kIndexHtml[] = {0x1b, 0x27, 0x00, 0xf8, 0x1d, 0x07, 0x76, 0x0c, 0x6d, 0xf6,
                                       0x98, 0xf1, 0xcb, 0xb6, 0x0c, 0xb3, 0xa2, 0xeb, 0x17, 0x9e,
                                       0xa8, 0x32, 0x0d, 0x52, 0xc4, 0xe4, 0x26, 0x0b, 0x11, 0x86,
                                       0xa0, 0xc4, 0x20, 0x04, 0x15, 0x8a, 0x37, 0x23, 0x6f, 0x09};
constexpr shell::EmbeddedAsset kFiles[] = {{"/index.html", kIndexHtml}};

}  // namespace

int main() {
  shell::set_thread_label("main");
  shell::AppContext context;
  context.identity = {"QEL Vantae Launcher", "0.1.0", "com.qelvantae.launcher"};
  shell::WindowConfig window;
  window.title = "QEL Vantae";
  window.inner_size = {752, 399};
  window.min_inner_size = shell::Size{752, 399};
  window.resizable = false;
  window.decorations = false;
  window.background_color = shell::Color{0x0b, 0x0d, 0x12};
  context.windows.push_back(window);
  context.capabilities.push_back(
      {"main-capability", {"main"}, {"default", "window.start_dragging"}});
  context.permissions = shell::resolve_permissions(context.capabilities);
  context.assets.files = kFiles;

  shell::Builder builder;
  vantae::Result<void> run = builder.run(context);
  shell::report_fatal("error while running the launcher: " + run.error().describe());
  return 101;
}
