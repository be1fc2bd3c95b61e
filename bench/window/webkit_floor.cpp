// The least any program on this system's WebKitGTK can take to show a page:
// a plain GTK window holding a web view with a one-line page (inline, no
// server, no core), on the same settings as quillnest's window. It prints
// the time from its process start to the page's first animation frame, the
// same moment the home page's start-up figure is taken at. window_bench.mjs
// alternates its starts with quillnest's, so the two figures meet the same
// machine load.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "host/desktop_env.h"
#include "host/start_trace.h"

int main(int argc, char** argv) {
  qn::msSinceProcessStart();  // fixes the origin before anything else runs
  qn::prepareDesktopEnvironment();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::printf("first frame %.1f ms after the process began\n",
                                 qn::msSinceProcessStart());
                     std::fflush(stdout);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_web_context_set_cache_model(webkit_web_view_get_context(view),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_view_load_html(
      view,
      "<!doctype html><meta charset=utf-8><body><h1>我的作品</h1><script>"
      "requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage(1));"
      "</script>",
      "http://127.0.0.1/");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      30,
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "no frame in 30 s\n");
        std::_Exit(1);
      },
      nullptr);
  gtk_main();
  return 1;
}
