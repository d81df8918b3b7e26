#include "builtins_gtk.h"

#include <functional>
#include <string>

namespace shell {

namespace {

constexpr char kShellVersion[] = "1.0.0";

using Builtin = std::function<vantae::Result<Json>(ShellWindow&, const Json&)>;

GtkWindow* gtk_window_of(ShellWindow& window) { return GTK_WINDOW(window.widget); }

GdkWindowState window_state(ShellWindow& window) {
  GdkWindow* gdk = gtk_widget_get_window(window.widget);
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? Json(model) : Json(nullptr)},
          {"position", position_json(area.x * scale, area.y * scale)},
          {"size", size_json(area.width * scale, area.height * scale)},
          {"scaleFactor", scale}};
}

vantae::Result<Json> state_flag(ShellWindow& window, GdkWindowState flag) {
  return Json((window_state(window) & flag) != 0);
}

vantae::Result<Json> string_arg(const Json& args, const char* key, std::string& out) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) {
    return vantae::fail(std::string("missing text argument ") + key);
  }
  out = it->get<std::string>();
  return Json();
}

vantae::Result<Json> int_arg(const Json& args, const char* key, int& out) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_number_integer()) {
    return vantae::fail(std::string("missing whole-number argument ") + key);
  }
  out = it->get<int>();
  return Json();
}

vantae::Result<Json> start_dragging(ShellWindow& window, const Json&) {
  if (!window.press) return vantae::fail("no primary mouse button is held on the window");
  gtk_window_begin_move_drag(gtk_window_of(window), static_cast<gint>(window.press->button),
                             static_cast<gint>(window.press->x_root),
                             static_cast<gint>(window.press->y_root), window.press->time);
  window.press.reset();
  return Json();
}

vantae::Result<Json> toggle_maximize(ShellWindow& window, const Json&) {
  // A window that cannot be resized keeps its size.
  if (!window.config.resizable || !window.config.maximizable) return Json();
  if (window_state(window) & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(gtk_window_of(window));
  } else {
    gtk_window_maximize(gtk_window_of(window));
  }
  return Json();
}

// Every web view is made without developer extras (create_window), so there is no inspector
// to show or close.
vantae::Result<Json> toggle_devtools(ShellWindow&, const Json&) {
  return vantae::fail("the developer tools are not enabled in this build");
}

vantae::Result<Json> emit_event(ShellWindow& window, const Json& args) {
  std::string event;
  if (auto got = string_arg(args, "event", event); !got) return got;
  Json payload = args.value("payload", Json());
  if (auto sent = window.backend->app->emit(event, payload); !sent) {
    return tl::unexpected(sent.error());
  }
  return Json();
}

const std::vector<std::pair<std::string_view, Builtin>>& builtins() {
  static const std::vector<std::pair<std::string_view, Builtin>> table = {
      {"app.version",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(w.backend->context->identity.version);
       }},
      {"app.name",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(w.backend->context->identity.product_name);
       }},
      {"app.identifier",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(w.backend->context->identity.identifier);
       }},
      {"app.shell_version",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> { return Json(kShellVersion); }},
      {"app.bundle_type",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> { return Json(nullptr); }},
      {"app.supports_multiple_windows",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> { return Json(true); }},
      {"app.exit",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> {
         gtk_main_quit();
         return Json();
       }},

      {"window.title",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         const char* title = gtk_window_get_title(gtk_window_of(w));
         return Json(title != nullptr ? title : "");
       }},
      {"window.theme",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gboolean dark = FALSE;
         g_object_get(gtk_widget_get_settings(w.widget), "gtk-application-prefer-dark-theme", &dark,
                      nullptr);
         return Json(dark ? "dark" : "light");
       }},
      {"window.inner_size",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         int scale = gtk_widget_get_scale_factor(w.widget);
         GtkAllocation area;
         gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
         return size_json(area.width * scale, area.height * scale);
       }},
      {"window.outer_size",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         int scale = gtk_widget_get_scale_factor(w.widget);
         int width = 0;
         int height = 0;
         gtk_window_get_size(gtk_window_of(w), &width, &height);
         return size_json(width * scale, height * scale);
       }},
      {"window.inner_position",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         int scale = gtk_widget_get_scale_factor(w.widget);
         int x = 0;
         int y = 0;
         if (GdkWindow* gdk = gtk_widget_get_window(w.widget)) gdk_window_get_origin(gdk, &x, &y);
         return position_json(x * scale, y * scale);
       }},
      {"window.outer_position",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         int scale = gtk_widget_get_scale_factor(w.widget);
         int x = 0;
         int y = 0;
         gtk_window_get_position(gtk_window_of(w), &x, &y);
         return position_json(x * scale, y * scale);
       }},
      {"window.current_monitor",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         GdkWindow* gdk = gtk_widget_get_window(w.widget);
         if (gdk == nullptr) return Json(nullptr);
         return monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk));
       }},
      {"window.primary_monitor",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> {
         return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
       }},
      {"window.available_monitors",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> {
         GdkDisplay* display = gdk_display_get_default();
         Json monitors = Json::array();
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         }
         return monitors;
       }},
      {"window.scale_factor",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_widget_get_scale_factor(w.widget));
       }},
      {"window.cursor_position",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
         GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
         if (pointer == nullptr) return vantae::fail("there is no pointer device");
         int x = 0;
         int y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         int scale = gtk_widget_get_scale_factor(w.widget);
         return position_json(x * scale, y * scale);
       }},
      {"window.is_maximized",
       [](ShellWindow& w, const Json&) { return state_flag(w, GDK_WINDOW_STATE_MAXIMIZED); }},
      {"window.is_minimized",
       [](ShellWindow& w, const Json&) { return state_flag(w, GDK_WINDOW_STATE_ICONIFIED); }},
      {"window.is_fullscreen",
       [](ShellWindow& w, const Json&) { return state_flag(w, GDK_WINDOW_STATE_FULLSCREEN); }},
      {"window.is_focused",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_window_is_active(gtk_window_of(w)) != FALSE);
       }},
      {"window.is_visible",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_widget_get_visible(w.widget) != FALSE);
       }},
      {"window.is_decorated",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_window_get_decorated(gtk_window_of(w)) != FALSE);
       }},
      {"window.is_resizable",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_window_get_resizable(gtk_window_of(w)) != FALSE);
       }},
      {"window.is_maximizable",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(w.config.maximizable && w.config.resizable);
       }},
      {"window.is_minimizable",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(w.config.minimizable);
       }},
      {"window.is_closable",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         return Json(gtk_window_get_deletable(gtk_window_of(w)) != FALSE);
       }},
      {"window.toggle_maximize", toggle_maximize},
      {"window.start_dragging", start_dragging},

      // Window changes: none of them is in the default permission set.
      {"window.minimize",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_window_iconify(gtk_window_of(w));
         return Json();
       }},
      {"window.maximize",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_window_maximize(gtk_window_of(w));
         return Json();
       }},
      {"window.unmaximize",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_window_unmaximize(gtk_window_of(w));
         return Json();
       }},
      {"window.close",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         if (auto posted = post_close(w); !posted) return tl::unexpected(posted.error());
         return Json();
       }},
      {"window.show",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_widget_show(w.widget);
         return Json();
       }},
      {"window.hide",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_widget_hide(w.widget);
         return Json();
       }},
      {"window.set_focus",
       [](ShellWindow& w, const Json&) -> vantae::Result<Json> {
         gtk_window_present(gtk_window_of(w));
         return Json();
       }},
      {"window.set_title",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         std::string title;
         if (auto got = string_arg(args, "title", title); !got) return got;
         gtk_window_set_title(gtk_window_of(w), title.c_str());
         return Json();
       }},
      {"window.set_size",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         int width = 0;
         int height = 0;
         if (auto got = int_arg(args, "width", width); !got) return got;
         if (auto got = int_arg(args, "height", height); !got) return got;
         gtk_window_resize(gtk_window_of(w), width, height);
         return Json();
       }},
      {"window.set_position",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         int x = 0;
         int y = 0;
         if (auto got = int_arg(args, "x", x); !got) return got;
         if (auto got = int_arg(args, "y", y); !got) return got;
         gtk_window_move(gtk_window_of(w), x, y);
         return Json();
       }},
      {"window.set_resizable",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         bool resizable = args.is_object() && args.value("resizable", false);
         gtk_window_set_resizable(gtk_window_of(w), resizable);
         return Json();
       }},
      {"window.set_always_on_top",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         bool on_top = args.is_object() && args.value("alwaysOnTop", false);
         gtk_window_set_keep_above(gtk_window_of(w), on_top);
         return Json();
       }},
      {"window.set_decorations",
       [](ShellWindow& w, const Json& args) -> vantae::Result<Json> {
         bool decorations = args.is_object() && args.value("decorations", false);
         gtk_window_set_decorated(gtk_window_of(w), decorations);
         return Json();
       }},

      {"webview.list",
       [](ShellWindow& w, const Json&) -> vantae::
                                           Result<Json> {
                                             Json views = Json::array();
                                             for (const auto& other : w.backend->windows) {
                                               if (other->view == nullptr) continue;
                                               views.push_back(
                                                   {{"label", other->config.label},
                                                    {"windowLabel", other->config.label}});
                                             }
                                             return views;
                                           }},
      {"webview.position",
       [](ShellWindow&, const Json&) -> vantae::Result<Json> { return position_json(0, 0); }},
      {"webview.size",
       [](ShellWindow& w, const Json&) -> vantae::
                                           Result<Json> {
                                             int scale = gtk_widget_get_scale_factor(w.widget);
                                             GtkAllocation area;
                                             gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
                                             return size_json(area.width * scale,
                                                              area.height * scale);
                                           }},
      {"webview.toggle_devtools", toggle_devtools},

      // Listeners live in the page; the shell only grants them.
      {"event.listen", [](ShellWindow&, const Json&) -> vantae::Result<Json> { return Json(); }},
      {"event.unlisten", [](ShellWindow&, const Json&) -> vantae::Result<Json> { return Json(); }},
      {"event.emit", emit_event},
  };
  return table;
}

}  // namespace

void run_builtin(ShellWindow& window, std::string_view name, const Json& args,
                 Responder& responder) {
  const Builtin* command = nullptr;
  for (const auto& [known, body] : builtins()) {
    if (known == name) command = &body;
  }
  std::string full = std::string(kBuiltinPrefix) + std::string(name);
  if (command == nullptr) {
    responder.reject(Json("Command " + full + " not found"));
    return;
  }
  if (!window.backend->context->allows(window.config.label, name)) {
    responder.reject(Json(full + " not allowed: the capability of window " + window.config.label +
                          " does not grant it"));
    return;
  }
  if (window.widget == nullptr) {
    responder.reject(Json("window " + window.config.label + " is closed"));
    return;
  }
  vantae::Result<Json> answer = (*command)(window, args);
  if (!answer) {
    responder.reject(Json(answer.error().message()));
    return;
  }
  responder.resolve(answer->dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace shell
