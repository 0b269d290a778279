// The reference the window benchmark measures the shell against: a plain
// GTK 3 window with one WebKitGTK web view that shows the loading page from
// memory through a custom scheme, with the shell's engine settings, the
// shell's window size and placement, and nothing else (no application
// registration, no tray, no runtime). A close request hides the window, as
// the shell's does, so its hidden cost can be measured too; SIGTERM ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>

namespace qv::fw {
// The framework's single place for engine settings.
void apply_engine_settings(WebKitSettings* settings);
}  // namespace qv::fw

namespace {

constexpr char kLoadingPage[] =
#include "loading_page.inc"
    ;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kLoadingPage, sizeof kLoadingPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kLoadingPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("qv-bare-window");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "qvbare", serve_page, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 920);
  GdkGeometry geometry{};
  geometry.min_width = 1120;
  geometry.min_height = 760;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

  GtkWidget* web_view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_settings_new();
  qv::fw::apply_engine_settings(settings);
  webkit_web_view_set_settings(WEBKIT_WEB_VIEW(web_view), settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  gtk_widget_show(web_view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), "qvbare://localhost/index.html");
  gtk_widget_show(window);

  g_unix_signal_add(
      SIGTERM, +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
