// The GTK side of the shell's built-in commands: what they ask of a window, in GTK calls.

#include "builtins_gtk.h"

namespace shell {

namespace {

// The top-level widget is the GtkWindow itself.
GtkWindow* gtk_window_of(ShellWindow& window) { return GTK_WINDOW(window.widget); }

// Before the widget has a GdkWindow the state is empty, so every is_* check built on it answers
// false.
GdkWindowState window_state(ShellWindow& window) {
  GdkWindow* gdk = gtk_widget_get_window(window.widget);
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// GDK gives geometry in logical units; multiplying by the monitor's scale gives device pixels, so
// 1920×1080 at scale 2 is reported as 3840×2160.
std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor without a model string gets no name.
  return MonitorInfo{model != nullptr ? std::optional<std::string>(model) : std::nullopt,
                     {area.x * scale, area.y * scale},
                     {area.width * scale, area.height * scale},
                     scale};
}

}  // namespace

vantae::Result<void> ShellWindow::minimize() {
  gtk_window_iconify(gtk_window_of(*this));
  return {};
}

std::string ShellWindow::title() {
  const char* title = gtk_window_get_title(gtk_window_of(*this));
  return title != nullptr ? title : "";
}

bool ShellWindow::prefers_dark() {
  gboolean dark = FALSE;
  // Reads the GTK setting; dark stays FALSE unless the setting says otherwise.
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark,
               nullptr);
  return dark != FALSE;
}

// Measures the web view's allocation rather than the window, then converts to device pixels with
// the window's scale.
Size ShellWindow::inner_size() {
  int scale = gtk_widget_get_scale_factor(widget);
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view), &area);
  return {area.width * scale, area.height * scale};
}

Size ShellWindow::outer_size() {
  int scale = gtk_widget_get_scale_factor(widget);
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window_of(*this), &width, &height);
  return {width * scale, height * scale};
}

Point ShellWindow::inner_position() {
  int scale = gtk_widget_get_scale_factor(widget);
  int x = 0;
  int y = 0;
  // Without a GdkWindow the origin stays 0,0.
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_origin(gdk, &x, &y);
  return {x * scale, y * scale};
}

Point ShellWindow::outer_position() {
  int scale = gtk_widget_get_scale_factor(widget);
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window_of(*this), &x, &y);
  return {x * scale, y * scale};
}

std::optional<MonitorInfo> ShellWindow::current_monitor() {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return std::nullopt;
  // A window not yet realized has no monitor.
  return monitor_info(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk));
}

std::optional<MonitorInfo> ShellWindow::primary_monitor() {
  return monitor_info(gdk_display_get_primary_monitor(gdk_display_get_default()));
}

std::vector<std::optional<MonitorInfo>> ShellWindow::available_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<std::optional<MonitorInfo>> monitors;
  // Monitors are counted on every pass; a null monitor becomes an empty entry rather than being
  // skipped.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

int ShellWindow::scale_factor() { return gtk_widget_get_scale_factor(widget); }

vantae::Result<Point> ShellWindow::cursor_position() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return vantae::fail("there is no pointer device");
  int x = 0;
  int y = 0;
  // The pointer's screen position, scaled by this window's factor like the other coordinates.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = gtk_widget_get_scale_factor(widget);
  return Point{x * scale, y * scale};
}

bool ShellWindow::is_maximized() { return (window_state(*this) & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
bool ShellWindow::is_minimized() { return (window_state(*this) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool ShellWindow::is_fullscreen() {
  return (window_state(*this) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
bool ShellWindow::is_focused() { return gtk_window_is_active(gtk_window_of(*this)) != FALSE; }
bool ShellWindow::is_visible() { return gtk_widget_get_visible(widget) != FALSE; }
bool ShellWindow::is_decorated() { return gtk_window_get_decorated(gtk_window_of(*this)) != FALSE; }
bool ShellWindow::is_resizable() { return gtk_window_get_resizable(gtk_window_of(*this)) != FALSE; }

void ShellWindow::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(gtk_window_of(*this));
  } else {
    gtk_window_maximize(gtk_window_of(*this));
  }
}

vantae::Result<void> ShellWindow::start_dragging() {
  // Needs a press recorded and not yet released; otherwise the move would have no button to
  // follow.
  if (!press) return vantae::fail("no primary mouse button is held on the window");
  gtk_window_begin_move_drag(gtk_window_of(*this), static_cast<gint>(press->button),
                             static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                             press->time);
  // The press is used once, so a second call fails until the button is pressed again.
  press.reset();
  return {};
}

void ShellWindow::set_outer_size(int width, int height) {
  // Takes GTK's own units; the size getters report them multiplied by the scale factor.
  gtk_window_resize(gtk_window_of(*this), width, height);
}

void ShellWindow::set_outer_position(int x, int y) { gtk_window_move(gtk_window_of(*this), x, y); }

}  // namespace shell
