// The GTK 3 + WebKitGTK 4.1 backend of the shell: windows, the web view's message channel, and
// the asset scheme. The page's calls and the shell's messages are the core's (shell_core.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.h"
#include "builtins_gtk.h"
#include "page_protocol.h"
#include "shell/command_queue.h"
#include "shell/descriptor.h"
#include "shell/fatal.h"
#include "shell/shell.h"

namespace shell {

namespace {

// Whether `uri` lies on the page's own origin, the only one allowed to load in a window.
bool is_app_uri(const ShellBackend& backend, std::string_view uri) {
  return lies_on_origin(backend.origin, uri);
}

// The web view's channel: the page posts text through the script message handler, and the
// shell hands its messages to the page's receive function in one script per batch.
constexpr ScriptTransport kTransport{
    .post = R"JS((function () {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers['shellIpc'];
    return channel ? function (text) { channel.postMessage(text); } : null;
  })())JS",
    .receive = R"JS(Object.defineProperty(window, '__VANTAE_SHELL_RECEIVE__', {
    value: function (messages) { messages.forEach(receive); },
  });)JS",
};
constexpr char kMessageHandlerName[] = "shellIpc";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message that is not text is no call of the script API's; there is no id to answer.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const char* uri = window.view != nullptr ? webkit_web_view_get_uri(window.view) : nullptr;
  handle_page_message(*window.backend, window, uri != nullptr ? uri : "", text);
  g_free(text);
}

// Hands what waits in the window's outbox to its page, in one script.
gboolean flush_outbox(gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  std::string messages;
  messages.swap(window.outbox);
  if (window.view == nullptr || messages.empty()) return G_SOURCE_REMOVE;
  std::string script =
      "window.__VANTAE_SHELL_RECEIVE__ && window.__VANTAE_SHELL_RECEIVE__([" + messages + "]);";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_uri(*static_cast<ShellBackend*>(data), uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The web view's own menu (Back, Forward, Stop, Reload) would let a user reload the page in the
// middle of a run, or leave it; the page has no menu of its own, so none is shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ShellWindow*>(data)->loaded = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  // A refused navigation also ends in a failed load; only the first page matters here.
  if (!window.loaded && !window.load_failed_once) {
    window.load_failed_once = true;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      return FALSE;
    }
    fail_setup("the web view of window " + window.config.label + " could not load " +
               (uri != nullptr ? uri : "its page") + ": " +
               (error != nullptr ? error->message : "unknown error"));
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  const char* what = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? " crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " ran out of memory"
                                                                          : " was ended";
  // The window is its page: without the web process it can do nothing.
  fail_setup("the web content process of window " + window.config.label + what +
             (window.loaded ? "" : " before its page loaded"));
}

// The last primary press on the web view: gtk_window_begin_move_drag needs its position and
// time, which the page's request to start dragging does not carry.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    window.press = ShellWindow::Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) window.press.reset();
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  window.widget = nullptr;
  window.view = nullptr;
  ShellBackend& backend = *window.backend;
  for (const auto& other : backend.windows) {
    if (other->widget != nullptr) return;
  }
  gtk_main_quit();
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& backend = *static_cast<const ShellBackend*>(data);
  auto respond = [&](int status, const char* reason, std::string body, std::string_view mime) {
    auto* holder = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    std::string type(mime);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The content type above is not shown to the page's fetch() without the header itself;
    // the response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                  std::string_view(g_uri_get_host(parsed)) == kAssetHost;
  std::string path = asset_path_for_request(parsed != nullptr ? g_uri_get_path(parsed) : "");
  if (parsed != nullptr) g_uri_unref(parsed);

  AssetResponse answer = answer_asset_request(
      backend.context->assets, own_host ? std::optional<std::string>(path) : std::nullopt, path);
  respond(answer.status, answer.reason, std::move(answer.body), answer.content_type);
}

void apply_window_settings(GtkWindow* gtk_window, GtkWidget* view, const AppContext& context,
                           const WindowConfig& config) {
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_accept_focus(gtk_window, config.focusable);
  gtk_window_set_focus_on_map(gtk_window, config.focus);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_position(gtk_window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);

  // A window that cannot be resized takes the size its content asks for, so the web view
  // asks for the inner size; a resizable one asks only for its minimum.
  Size request = config.resizable && config.min_inner_size ? *config.min_inner_size
                 : config.resizable                        ? Size{1, 1}
                                                           : config.inner_size;
  gtk_widget_set_size_request(view, request.width, request.height);
  gtk_window_set_default_size(gtk_window, config.inner_size.width, config.inner_size.height);
  GdkGeometry hints{};
  int mask = 0;
  Size min_size = config.min_inner_size.value_or(config.resizable ? Size{1, 1} : config.inner_size);
  hints.min_width = min_size.width;
  hints.min_height = min_size.height;
  mask |= GDK_HINT_MIN_SIZE;
  if (!config.resizable || config.max_inner_size) {
    Size max_size = config.resizable ? *config.max_inner_size : config.inner_size;
    hints.max_width = max_size.width;
    hints.max_height = max_size.height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

  if (context.icon && context.icon->rgba.size() == static_cast<std::size_t>(context.icon->width) *
                                                       context.icon->height * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        context.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(context.icon->width), static_cast<int>(context.icon->height),
        static_cast<int>(context.icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(gtk_window, icon);
    g_object_unref(icon);
  }
}

// The window is mapped before the web view's first frame, and the view paints its own
// background until the page's first paint: both show the page's colour in the meantime.
void set_background(GtkWindow* gtk_window, WebKitWebView* view, const Color& color) {
  GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &rgba);

  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", color.red,
                color.green, color.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(gtk_window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

vantae::Result<void> create_window(ShellBackend& backend, const WindowConfig& config) {
  auto& window = *backend.windows.emplace_back(std::make_unique<ShellWindow>());
  window.config = config;
  window.backend = &backend;
  backend.pages.push_back(&window);
  const AppContext& context = *backend.context;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (context.security.global_api) {
    std::string source = script_api_source(kTransport);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    std::string signal = std::string("script-message-received::") + kMessageHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &window);
    if (!webkit_user_content_manager_register_script_message_handler(content,
                                                                     kMessageHandlerName)) {
      g_object_unref(content);
      return vantae::fail("the web view's script message handler could not be registered");
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context,
                              "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (view == nullptr) return vantae::fail("the web view could not be created");
  window.view = WEBKIT_WEB_VIEW(view);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window.widget = widget;
  apply_window_settings(GTK_WINDOW(widget), view, context, config);
  if (config.background_color) {
    set_background(GTK_WINDOW(widget), window.view, *config.background_color);
  }
  gtk_container_add(GTK_CONTAINER(widget), view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &backend);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), &window);

  std::string uri = page_uri(backend.origin, config.url);
  webkit_web_view_load_uri(window.view, uri.c_str());

  if (config.visible) {
    gtk_widget_show_all(widget);
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(widget));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(widget));
    if (config.focus) gtk_window_present(GTK_WINDOW(widget));
    gtk_widget_grab_focus(view);
  }
  return {};
}

}  // namespace

vantae::Result<void> ShellWindow::post_to_page(const std::string& json) const {
  if (view == nullptr) return vantae::fail("window " + config.label + " has no web view");
  if (outbox.empty()) {
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_outbox, const_cast<ShellWindow*>(this), nullptr);
  } else {
    outbox += ',';
  }
  outbox += json;
  return {};
}

vantae::Result<void> ShellWindow::post_close() {
  if (widget == nullptr) return vantae::fail("window " + config.label + " is closed");
  // The close is handled after the calling command has answered, as a user's close would be.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* closing = static_cast<GtkWidget*>(data);
        if (gtk_widget_get_realized(closing) || gtk_widget_get_visible(closing)) {
          gtk_window_close(GTK_WINDOW(closing));
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(widget), g_object_unref);
  return {};
}

vantae::Result<void> Builder::run(const AppContext& context) {
  if (auto checked = check_context(context); !checked) return checked;
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return vantae::fail(
        std::string("cannot open the display ") +
        (display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)") +
        ": the window cannot be created");
  }

  ShellBackend backend;
  backend.context = &context;
  backend.builder = this;
  backend.origin = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  backend.loop = std::make_shared<LoopQueue>([&backend] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<ShellBackend*>(data)->loop->run_pending();
          return G_SOURCE_REMOVE;
        },
        &backend, nullptr);
    return true;
  });
  backend.app = make_app_handle(backend);
  struct CloseOnReturn {
    LoopQueue& loop;
    ~CloseOnReturn() { loop.close(); }
  } close_on_return{*backend.loop};

  auto commands = CommandQueue::start("commands");
  if (!commands) {
    return tl::unexpected(commands.error().context("the command thread could not be started"));
  }
  backend.commands = std::move(*commands);

  backend.web_context = webkit_web_context_new_ephemeral();
  if (backend.web_context == nullptr) return vantae::fail("the web view runtime could not start");
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(backend.web_context, scheme.c_str(), serve_asset, &backend,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(backend.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const WindowConfig& config : context.windows) {
    if (auto created = create_window(backend, config); !created) {
      return tl::unexpected(created.error().context("create window " + config.label));
    }
  }

  gtk_main();

  // The last window has closed. Nothing else is done at exit: a call that still runs on the
  // command thread, a running patcher child and the threads that relay its output are left as
  // they are, and end with the process.
  backend.loop->close();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace shell
