// The native window on Linux. See host/window_gtk.h.
//
// One GTK toplevel without decorations holding one WebKit web view that
// shows the page served by this process. The token reaches the page as a
// user script run at document start, allowed only for our own origin; the
// address the view loads carries none. Links to other sites open in the
// system browser instead of replacing the page.
//
// Commands reach this file from server threads (host/window.h); each call
// runs on the main thread through the GLib main context and is waited for.
// Once the program is ending no call waits any more.
#include "host/window_gtk.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "common/json.h"
#include "host/start_trace.h"
#include "host/startup.h"
#include "host/window.h"
#include "kernel/process.h"
#include "services/services.h"

// After our own headers: Xlib defines `Status` as a macro.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status
#endif

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr int kResizeBorder = 6;             // px at the edges that resize the frameless window
constexpr gint64 kCloseAnswerUs = 3000000;   // a page silent this long on close is not waited for

// A capture-free lambda as a GLib signal handler.
template <class F>
GCallback signalHandler(F f) {
  return reinterpret_cast<GCallback>(+f);
}

// The program's icon: the sizes rendered at build time from its drawing
// (icons/quillnest-<N>.png beside the program, in the build tree and in the
// installed package), else the icon theme's "quillnest" (the .deb installs
// it into hicolor).
void setWindowIcon(GtkWindow* window) {
  const fs::path dir = executablePath().parent_path() / "icons";
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 128, 256}) {
    const fs::path file = dir / ("quillnest-" + std::to_string(size) + ".png");
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
  }
  if (icons) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_icon_name(window, "quillnest");
  }
}

bool isX11() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

class GtkShell final : public WindowShell {
 public:
  explicit GtkShell(const NativeWindowOptions& o)
      : opts_(o), origin_("http://127.0.0.1:" + std::to_string(o.port)), mainThread_(std::this_thread::get_id()) {}

  ~GtkShell() override {
    if (lastPress_ != nullptr) gdk_event_free(lastPress_);
  }

  ExitRequest run();

  void startDrag() override {
    onMain([this] {
      if (lastPress_ == nullptr || window_ == nullptr) return;
      const GdkEventButton& b = lastPress_->button;
      gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                                 static_cast<gint>(b.y_root), b.time);
    });
  }
  void minimize() override {
    onMain([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
  }
  void toggleMaximize() override {
    onMain([this] {
      if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(window_));
      }
    });
  }
  bool isMaximized() override {
    return onMainValue<bool>(false, [this] { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
  }
  void focus() override {
    onMain([this] { present(); });
  }
  bool isActive() override {
    return onMainValue<bool>(false, [this] { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; });
  }
  int timesBroughtForward() override { return broughtForward_; }
  void close() override { requestExit(ExitRequest::Quit); }

  std::optional<fs::path> chooseSaveFile(const std::string& title, const std::string& suggestedName,
                                         const FileFilter& filter) override {
    return onMainValue<std::optional<fs::path>>(std::nullopt, [&]() -> std::optional<fs::path> {
      GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                                            GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), suggestedName.c_str());
      addFilter(GTK_FILE_CHOOSER(d), filter);
      return runChooser(d);
    });
  }

  std::optional<fs::path> chooseOpenFile(const std::string& title, const std::vector<FileFilter>& filters) override {
    return onMainValue<std::optional<fs::path>>(std::nullopt, [&]() -> std::optional<fs::path> {
      GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                                            GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
      for (const auto& f : filters) addFilter(GTK_FILE_CHOOSER(d), f);
      return runChooser(d);
    });
  }

  bool notify(const std::string& title, const std::string& body) override {
    return onMainValue<bool>(false, [&] {
      if (gtk_window_is_active(GTK_WINDOW(window_))) return false;
      if (!notify_is_initted() && !notify_init(kAppName)) return false;
      NotifyNotification* n =
          notify_notification_new(title.empty() ? kAppName : title.c_str(), body.c_str(), "accessories-text-editor");
      notify_notification_set_app_name(n, kAppName);
      // A click on the notification brings the window back.
      notify_notification_add_action(
          n, "default", "打开",
          [](NotifyNotification*, char*, gpointer self) { static_cast<GtkShell*>(self)->present(); }, this, nullptr);
      g_signal_connect(n, "closed", signalHandler([](NotifyNotification* x, gpointer) { g_object_unref(x); }), nullptr);
      GError* e = nullptr;
      if (!notify_notification_show(n, &e)) {
        g_clear_error(&e);
        g_object_unref(n);
        return false;
      }
      return true;
    });
  }

 private:
  NativeWindowOptions opts_;
  std::string origin_;
  std::thread::id mainThread_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GdkEvent* lastPress_ = nullptr;
  std::atomic<bool> ending_{false};
  WindowPlacement placement_;
  gint64 closeAskedAt_ = 0;  // while the page has not answered a close request
  std::atomic<int> broughtForward_{0};

  void present() {
    if (window_ == nullptr) return;
    ++broughtForward_;
    gtk_window_deiconify(GTK_WINDOW(window_));
    guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Focus-stealing prevention lets a request with a current timestamp through.
    if (isX11() && gtk_widget_get_window(window_) != nullptr) {
      when = gdk_x11_get_server_time(gtk_widget_get_window(window_));
    }
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), when);
  }

  static void addFilter(GtkFileChooser* chooser, const FileFilter& f) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }

  static std::optional<fs::path> runChooser(GtkFileChooserNative* d) {
    std::optional<fs::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        out = fs::path(name);
        g_free(name);
      }
    }
    g_object_unref(d);
    return out;
  }

  // Runs fn on the main thread and waits for its value; `fallback` once
  // the program is ending before fn started (the main loop may never run
  // it). A call already running (an open dialog) is waited for: it uses
  // the caller's arguments.
  template <class R>
  R onMainValue(R fallback, std::function<R()> fn) {
    if (std::this_thread::get_id() == mainThread_) return ending_ || window_ == nullptr ? fallback : fn();
    struct Call {
      std::function<R()> fn;
      std::promise<R> done;
      GtkShell* self;
      R fallback;
      std::atomic<bool> started{false};
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    call->self = this;
    call->fallback = fallback;
    std::future<R> result = call->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto& c = *static_cast<std::shared_ptr<Call>*>(p);
          c->started = true;
          c->done.set_value(c->self->ending_ || c->self->window_ == nullptr ? c->fallback : c->fn());
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(call), [](gpointer p) { delete static_cast<std::shared_ptr<Call>*>(p); });
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (ending_ && !call->started) return fallback;
    }
    return result.get();
  }
  void onMain(std::function<void()> fn) {
    onMainValue<bool>(false, [&fn] {
      fn();
      return true;
    });
  }

  // The window asks the page first, which saves its edits, may ask about
  // a running generation, and then calls window_close. A page that is gone
  // or does not answer does not keep the window open.
  void askPageToClose() {
    const gint64 now = g_get_monotonic_time();
    if (closeAskedAt_ != 0) {
      if (now - closeAskedAt_ > kCloseAnswerUs) requestExit(ExitRequest::Quit);
      return;
    }
    closeAskedAt_ = now;
    webkit_web_view_evaluate_javascript(
        view_, "typeof window.__quillnestClose === 'function' ? (window.__quillnestClose(), true) : false", -1,
        nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer p) {
          auto* self = static_cast<GtkShell*>(p);
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &e);
          const bool pageTakesIt = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          if (v != nullptr) g_object_unref(v);
          g_clear_error(&e);
          self->closeAskedAt_ = 0;
          if (!pageTakesIt) requestExit(ExitRequest::Quit);
        },
        this);
  }

  // Presses within the border of the frameless window resize it; every
  // press is kept for a drag the title bar starts.
  gboolean onPress(GdkEventButton* ev) {
    if (lastPress_ != nullptr) gdk_event_free(lastPress_);
    lastPress_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
    if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS || gtk_window_is_maximized(GTK_WINDOW(window_))) return FALSE;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const bool l = ev->x < kResizeBorder, r = ev->x >= w - kResizeBorder;
    const bool t = ev->y < kResizeBorder, b = ev->y >= h - kResizeBorder;
    if (!(l || r || t || b)) return FALSE;
    const GdkWindowEdge edge = t ? (l ? GDK_WINDOW_EDGE_NORTH_WEST : r ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                               : b ? (l ? GDK_WINDOW_EDGE_SOUTH_WEST : r ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                               : l ? GDK_WINDOW_EDGE_WEST
                                   : GDK_WINDOW_EDGE_EAST;
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), edge, 1, static_cast<gint>(ev->x_root),
                                 static_cast<gint>(ev->y_root), ev->time);
    return TRUE;
  }

  bool ownOrigin(const std::string& uri) const {
    return uri == origin_ || uri.rfind(origin_ + "/", 0) == 0 || uri.rfind(origin_ + "?", 0) == 0 ||
           uri.rfind(origin_ + "#", 0) == 0;
  }

  gboolean onPolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (ownOrigin(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (opts_.automation && uri.rfind("about:", 0) == 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0) {
      if (auto s = openWebLink(uri); !s.ok()) std::cerr << s.error() << "\n";
    }
    return TRUE;
  }

  void rememberGeometry() {
    if (window_ == nullptr) return;
    placement_.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
    if (placement_.maximized) return;  // the size to come back to stays the last normal one
    gtk_window_get_size(GTK_WINDOW(window_), &placement_.rect.width, &placement_.rect.height);
    if (isX11()) {
      gtk_window_get_position(GTK_WINDOW(window_), &placement_.rect.x, &placement_.rect.y);
      placement_.hasPosition = true;
    }
  }

  std::vector<WindowRect> workAreas() const {
    std::vector<WindowRect> out;
    GdkDisplay* d = gdk_display_get_default();
    const int n = gdk_display_get_n_monitors(d);
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle r;
      gdk_monitor_get_workarea(m, &r);
      const WindowRect wr{r.x, r.y, r.width, r.height};
      if (m == primary) {
        out.insert(out.begin(), wr);
      } else {
        out.push_back(wr);
      }
    }
    return out;
  }

  void build();
  void connectWindowSignals();
};

void GtkShell::build() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only a document of our own origin gets the token (the page never
  // leaves it, but a link could open something else in this view).
  const std::string script = "if (location.origin === " + dumpJson(Json(origin_)) +
                             ") Object.defineProperty(window, '__quillnestToken', {value: " + dumpJson(Json(opts_.token)) +
                             ", writable: false, configurable: false});";
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);

  WebKitWebContext* context = webkit_web_context_get_default();
  // One page from the loopback server: WebKit's page and resource caches
  // would only hold memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     signalHandler([](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "quillnest");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        signalHandler([](WebKitAutomationSession*, gpointer p2) -> WebKitWebView* {
                                          return static_cast<GtkShell*>(p2)->view_;
                                        }),
                                        p);
                     }),
                     this);
  }
  // Files the page offers for download (the word list, …) go where the
  // author says in the desktop's save dialog.
  g_signal_connect(context, "download-started", signalHandler([](WebKitWebContext*, WebKitDownload* dl, gpointer p) {
                     g_signal_connect(dl, "decide-destination",
                                      signalHandler([](WebKitDownload* d, gchar* suggested, gpointer p2) -> gboolean {
                                        auto* self = static_cast<GtkShell*>(p2);
                                        const std::string name = suggested != nullptr ? suggested : "";
                                        const fs::path ext = fs::path(name).extension();
                                        const FileFilter f{"文件", {"*" + ext.string()}};
                                        const auto path = self->chooseSaveFile("保存", name, f);
                                        if (!path) {
                                          webkit_download_cancel(d);
                                          return TRUE;
                                        }
                                        gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
                                        webkit_download_set_allow_overwrite(d, TRUE);
                                        if (uri != nullptr) webkit_download_set_destination(d, uri);
                                        g_free(uri);
                                        return TRUE;
                                      }),
                                      p);
                   }),
                   this);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", context,
                                       "is-controlled-by-automation", opts_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  traceStart("web view made");
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("QUILLNEST_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view_, "button-press-event", signalHandler([](GtkWidget*, GdkEventButton* ev, gpointer p) {
                     return static_cast<GtkShell*>(p)->onPress(ev);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy",
                   signalHandler([](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) {
                     return static_cast<GtkShell*>(p)->onPolicy(d, t);
                   }),
                   this);
  // A crashed page comes back instead of leaving a blank window.
  g_signal_connect(view_, "web-process-terminated",
                   signalHandler([](WebKitWebView* v, WebKitWebProcessTerminationReason why, gpointer) {
                     std::cerr << "页面进程意外结束（" << static_cast<int>(why) << "），正在重新加载\n";
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  // The page's own window.close() (and a test driver closing the window).
  g_signal_connect(view_, "close", signalHandler([](WebKitWebView*, gpointer) { requestExit(ExitRequest::Quit); }),
                   nullptr);
  g_signal_connect(view_, "load-changed", signalHandler([](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     static const char* const names[] = {"page load started", "page load redirected",
                                                         "page load committed", "page load finished"};
                     traceStart(names[e]);
                   }),
                   nullptr);
  // The web process starts with the first load: as early as possible, the
  // window around the view is made while it comes up.
  webkit_web_view_load_uri(view_, (origin_ + "/").c_str());
  traceStart("page load asked");

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kAppName);
  setWindowIcon(GTK_WINDOW(window_));
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);

  placement_ = placeWindow(loadWindowPlacement(opts_.configDir), workAreas());
  gtk_window_set_default_size(GTK_WINDOW(window_), placement_.rect.width, placement_.rect.height);
  if (placement_.hasPosition && isX11()) {
    gtk_window_move(GTK_WINDOW(window_), placement_.rect.x, placement_.rect.y);
  } else {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  }
  if (placement_.maximized) gtk_window_maximize(GTK_WINDOW(window_));

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connectWindowSignals();
  gtk_widget_show_all(window_);
  traceStart("window shown");
}

void GtkShell::connectWindowSignals() {
  g_signal_connect(window_, "delete-event", signalHandler([](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkShell*>(p)->askPageToClose();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event", signalHandler([](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkShell*>(p)->rememberGeometry();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event", signalHandler([](GtkWidget*, GdkEvent*, gpointer p) {
                     static_cast<GtkShell*>(p)->rememberGeometry();
                     return FALSE;
                   }),
                   this);
}

ExitRequest GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  build();
  setWindowShell(this);
  // The exit request (window closed, signal, update restart) ends the loop.
  ExitRequest why = ExitRequest::Quit;
  std::thread waiter([this, &why] {
    why = waitForExit();
    ending_ = true;
    g_main_context_invoke(
        nullptr,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
  });
  g_main_loop_run(loop_);
  waiter.join();
  setWindowShell(nullptr);
  rememberGeometry();
  if (auto s = saveWindowPlacement(opts_.configDir, placement_); !s.ok()) {
    std::cerr << "保存窗口位置失败: " << s.error() << "\n";
  }
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  g_main_loop_unref(loop_);
  if (notify_is_initted()) notify_uninit();
  return why;
}

}  // namespace

std::string openDesktop(int& argc, char**& argv) {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == '\0') && (w == nullptr || *w == '\0')) {
    return "未检测到图形桌面（没有 DISPLAY 或 WAYLAND_DISPLAY）";
  }
  if (!gtk_init_check(&argc, &argv)) return "无法连接图形桌面";
  return {};
}

ExitRequest runNativeWindow(const NativeWindowOptions& options) {
  // Kept to the end of the process: a command that took the shell just
  // before the window closed may still call it while the server stops
  // (every call then answers at once, the program being on its way out).
  auto* shell = new GtkShell(options);
  return shell->run();
}

}  // namespace qn
