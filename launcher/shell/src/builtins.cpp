/*
 * Runs the shell's own commands for a page. Commands live in one static table that maps a name,
 * without kBuiltinPrefix, to a function taking a BuiltinCall that bundles the core, the asking
 * window and the arguments. run_builtin finds the name, asks builtin_refusal whether the command
 * exists and is granted to the window, checks that the window is still open, and then resolves the
 * responder with the answer as JSON text or rejects it with an error message. Everything about the
 * window goes through PageWindow's virtual methods, so the same table serves every engine.
 */
#include "builtins.h"

#include <string>
#include <utility>
#include <vector>

namespace shell {

namespace {

constexpr char kShellVersion[] = "1.0.0";

// Holds references only; run_builtin builds one on its stack for a single command.
struct BuiltinCall {
  ShellCore& core;
  PageWindow& window;
  const Json& args;
};

using Builtin = vantae::Result<Json> (*)(BuiltinCall&);

Json size_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }
Json position_json(Point point) { return {{"x", point.x}, {"y", point.y}}; }

// A monitor that cannot be described becomes JSON null, and a monitor without a name gets a null
// "name".
Json monitor_json(const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
          {"position", position_json(monitor->position)},
          {"size", size_json(monitor->size)},
          {"scaleFactor", monitor->scale_factor}};
}

// Arguments that are not an object, such as null or an array, count as missing, as does a key
// whose value is not a string.
vantae::Result<std::string> string_arg(const Json& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) {
    return vantae::fail(std::string("missing text argument ") + key);
  }
  return it->get<std::string>();
}

// Only integers pass: 2.5 or "2" is reported as a missing argument.
vantae::Result<int> int_arg(const Json& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_number_integer()) {
    return vantae::fail(std::string("missing whole-number argument ") + key);
  }
  return it->get<int>();
}

// Turns a platform result without a value into JSON null on success and passes the error through
// unchanged.
vantae::Result<Json> done(vantae::Result<void> result) {
  if (!result) return tl::unexpected(result.error());
  return Json();
}

vantae::Result<Json> toggle_maximize(BuiltinCall& call) {
  // A window that cannot be resized keeps its size.
  if (call.window.config.resizable && call.window.config.maximizable) {
    call.window.toggle_maximize();
  }
  return Json();
}

vantae::Result<Json> emit_event(BuiltinCall& call) {
  auto event = string_arg(call.args, "event");
  if (!event) return tl::unexpected(event.error());
  // string_arg succeeded, so args is an object here; a missing payload is sent as null.
  return done(call.core.app->emit(*event, call.args.value("payload", Json())));
}

vantae::Result<Json> set_size(BuiltinCall& call) {
  auto width = int_arg(call.args, "width");
  if (!width) return tl::unexpected(width.error());
  auto height = int_arg(call.args, "height");
  if (!height) return tl::unexpected(height.error());
  // Both numbers are checked before the window is touched, so a call missing one argument changes
  // nothing.
  call.window.set_outer_size(*width, *height);
  return Json();
}

vantae::Result<Json> set_position(BuiltinCall& call) {
  auto x = int_arg(call.args, "x");
  if (!x) return tl::unexpected(x.error());
  auto y = int_arg(call.args, "y");
  if (!y) return tl::unexpected(y.error());
  call.window.set_outer_position(*x, *y);
  return Json();
}

vantae::Result<Json> list_webviews(BuiltinCall& call) {
  Json views = Json::array();
  // Pages without a web view are left out; each view is listed under its window's label for both
  // fields.
  for (const PageWindow* page : call.core.pages) {
    if (!page->has_view()) continue;
    views.push_back({{"label", page->config.label}, {"windowLabel", page->config.label}});
  }
  return views;
}

// The commands the descriptor's permission set can grant, and the window changes that a page
// may ask for (and is refused, since no capability grants them).
const std::vector<std::pair<std::string_view, Builtin>>& builtins() {
  using R = vantae::Result<Json>;
  using C = BuiltinCall;
  // Built once on first use; names are unique, and run_builtin searches the table linearly.
  static const std::vector<std::pair<std::string_view, Builtin>> table = {
      {"app.version", [](C& c) -> R { return Json(c.core.context->identity.version); }},
      {"app.name", [](C& c) -> R { return Json(c.core.context->identity.product_name); }},
      {"app.identifier", [](C& c) -> R { return Json(c.core.context->identity.identifier); }},
      {"app.shell_version", [](C&) -> R { return Json(kShellVersion); }},
      {"app.bundle_type", [](C&) -> R { return Json(nullptr); }},
      {"app.supports_multiple_windows", [](C&) -> R { return Json(true); }},

      {"window.title", [](C& c) -> R { return Json(c.window.title()); }},
      {"window.theme", [](C& c) -> R { return Json(c.window.prefers_dark() ? "dark" : "light"); }},
      {"window.inner_size", [](C& c) -> R { return size_json(c.window.inner_size()); }},
      {"window.outer_size", [](C& c) -> R { return size_json(c.window.outer_size()); }},
      {"window.inner_position", [](C& c) -> R { return position_json(c.window.inner_position()); }},
      {"window.outer_position", [](C& c) -> R { return position_json(c.window.outer_position()); }},
      {"window.current_monitor",
       [](C& c) -> R { return monitor_json(c.window.current_monitor()); }},
      {"window.primary_monitor",
       [](C& c) -> R { return monitor_json(c.window.primary_monitor()); }},
      {"window.available_monitors",
       [](C& c) -> R {
         Json monitors = Json::array();
         for (const auto& monitor : c.window.available_monitors()) {
           monitors.push_back(monitor_json(monitor));
         }
         return monitors;
       }},
      {"window.scale_factor", [](C& c) -> R { return Json(c.window.scale_factor()); }},
      {"window.cursor_position",
       [](C& c) -> R {
         auto cursor = c.window.cursor_position();
         // A missing pointer device is passed on as the command's error.
         if (!cursor) return tl::unexpected(cursor.error());
         return position_json(*cursor);
       }},
      {"window.is_maximized", [](C& c) -> R { return Json(c.window.is_maximized()); }},
      {"window.is_minimized", [](C& c) -> R { return Json(c.window.is_minimized()); }},
      {"window.is_fullscreen", [](C& c) -> R { return Json(c.window.is_fullscreen()); }},
      {"window.is_focused", [](C& c) -> R { return Json(c.window.is_focused()); }},
      {"window.is_visible", [](C& c) -> R { return Json(c.window.is_visible()); }},
      {"window.is_decorated", [](C& c) -> R { return Json(c.window.is_decorated()); }},
      {"window.is_resizable", [](C& c) -> R { return Json(c.window.is_resizable()); }},
      {"window.is_maximizable",
       [](C& c) -> R { return Json(c.window.config.maximizable && c.window.config.resizable); }},
      {"window.is_minimizable", [](C& c) -> R { return Json(c.window.config.minimizable); }},
      {"window.is_closable", [](C& c) -> R { return Json(c.window.config.closable); }},
      {"window.toggle_maximize", toggle_maximize},
      {"window.start_dragging", [](C& c) -> R { return done(c.window.start_dragging()); }},

      {"window.minimize", [](C& c) -> R { return done(c.window.minimize()); }},
      {"window.close", [](C& c) -> R { return done(c.window.post_close()); }},
      {"window.set_size", set_size},
      {"window.set_position", set_position},

      {"webview.list", list_webviews},
      {"webview.position",
       [](C&) -> R {
         // The view is reported at the window's origin with the window's inner size.
         return position_json({0, 0});
       }},
      {"webview.size", [](C& c) -> R { return size_json(c.window.inner_size()); }},
      // Every web view is made with its developer tools off, so there is nothing to show or
      // close.
      {"webview.toggle_devtools",
       [](C&) -> R { return vantae::fail("the developer tools are not enabled in this build"); }},

      // Listeners live in the page; the shell only grants them.
      {"event.listen", [](C&) -> R { return Json(); }},
      {"event.unlisten", [](C&) -> R { return Json(); }},
      {"event.emit", emit_event},
  };
  return table;
}

}  // namespace

std::optional<std::string> builtin_refusal(const AppContext& context, std::string_view window,
                                           std::string_view name, bool known) {
  // Messages name the command with the prefix, as the page called it.
  std::string full = std::string(kBuiltinPrefix) + std::string(name);
  // Existence is checked before permission, so an unknown name is reported as not found whatever
  // the capability grants.
  if (!known) return "Command " + full + " not found";
  if (!context.allows(window, name)) {
    return full + " not allowed: the capability of window " + std::string(window) +
           " does not grant it";
  }
  return std::nullopt;
}

void run_builtin(ShellCore& core, PageWindow& window, std::string_view name, const Json& args,
                 Responder& responder) {
  Builtin command = nullptr;
  // The loop does not stop at a match; with unique names the result is the one entry found.
  for (const auto& [known, body] : builtins()) {
    if (known == name) command = body;
  }
  // The permission check runs before the open check, so a closed window asking for an ungranted
  // command is told it is not allowed.
  if (auto refusal =
          builtin_refusal(*core.context, window.config.label, name, command != nullptr)) {
    responder.reject(Json(*refusal));
    return;
  }
  if (!window.is_open()) {
    responder.reject(Json("window " + window.config.label + " is closed"));
    return;
  }
  // The command runs only for an open window that is granted it.
  BuiltinCall call{core, window, args};
  vantae::Result<Json> answer = command(call);
  if (!answer) {
    responder.reject(Json(answer.error().message()));
    return;
  }
  // Compact JSON with non-ASCII escaped; invalid UTF-8 in a string is replaced instead of making
  // dump throw.
  responder.resolve(answer->dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace shell
