// The engine alone, for scripts/bench-launcher: one plain WebKitGTK window of the launcher's
// size and title that shows the launcher's page from the same compiled-in assets, served on
// the same scheme, and nothing else (no script API, no checks, no command thread). What the
// launcher takes beyond this program's time to its first painted page is the launcher's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "assets.h"
#include "embedded_assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = shell::asset_path_for_request(webkit_uri_scheme_request_get_path(request));
  const shell::EmbeddedAsset* asset = launcher::embedded_assets().find(path);
  auto content = asset != nullptr ? shell::decompress_brotli(asset->brotli)
                                  : vantae::Result<std::string>(vantae::fail("not found"));
  if (!content) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  std::string type(shell::mime_type_for_path(path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantae", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "vantae");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "QEL Vantae");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 752, 399);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantae://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
