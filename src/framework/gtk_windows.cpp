#include "framework/gtk_windows.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>
#include <vector>

#include "framework/asset_scheme.h"
#include "framework/engine_settings.h"
#include "framework/gobject_ptr.h"
#include "framework/main_thread.h"
#include "framework/page_failures.h"

namespace qv::fw {

struct GtkWindows::Window {
  GtkWindows* owner = nullptr;
  std::string label;
  GObjectPtr<GtkWindow> window;     // our reference; GTK owns the toplevel itself
  WebKitWebView* web_view = nullptr;  // owned by the window
  GdkRectangle last_geometry{};
  std::string start_uri;  // the page load() started with
  // A page the framework itself loads (the first one, or the start page
  // again): scripts asked for meanwhile wait in early_scripts and run in
  // that page once it has finished loading (see eval). Requested until its
  // load starts, so that the end of the load it replaced does not count.
  enum class OwnLoad { None, Requested, Started };
  OwnLoad own_load = OwnLoad::Requested;
  std::vector<std::string> early_scripts;
};

namespace {

gint to_pixels(double size) { return static_cast<gint>(std::lround(size)); }

void apply_size_hints(GtkWindow* window, const WindowSettings& settings) {
  GdkGeometry geometry{};
  int mask = 0;
  if (settings.min_width || settings.min_height) {
    geometry.min_width = to_pixels(settings.min_width.value_or(0));
    geometry.min_height = to_pixels(settings.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = settings.max_width ? to_pixels(*settings.max_width) : G_MAXSHORT;
    geometry.max_height = settings.max_height ? to_pixels(*settings.max_height) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

bool is_asset_address(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAssetScheme) + ":");
}

void evaluate(WebKitWebView* web_view, const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void apply_icon(GtkWindow* window, const std::optional<RgbaImage>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0) return;
  const std::size_t stride = std::size_t{icon->width} * 4;
  if (icon->rgba.size() < stride * icon->height) return;
  GBytesPtr bytes(g_bytes_new(icon->rgba.data(), stride * icon->height));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(stride)));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

GtkWindows::GtkWindows(Hooks hooks) : hooks_(std::move(hooks)) {}

GtkWindows::~GtkWindows() { destroy_all(); }

void GtkWindows::destroy_all() {
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_data(window->window.get(), window.get());
    if (window->web_view) g_signal_handlers_disconnect_by_data(window->web_view, window.get());
    gtk_widget_destroy(GTK_WIDGET(window->window.get()));
  }
}

void GtkWindows::create(const WindowSettings& settings, const std::optional<RgbaImage>& icon) {
  auto record = std::make_unique<Window>();
  record->owner = this;
  record->label = settings.label;
  record->window = retain_ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = record->window.get();

  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, to_pixels(settings.width), to_pixels(settings.height));
  apply_size_hints(window, settings);
  if (settings.x && settings.y) {
    gtk_window_move(window, to_pixels(*settings.x), to_pixels(*settings.y));
  } else if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  if (settings.visible_on_all_workspaces) gtk_window_stick(window);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  apply_icon(window, icon);

  Window* raw = record.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), raw);

  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(settings.label);
  }
  windows_.insert_or_assign(settings.label, std::move(record));

  if (settings.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    // The map request goes out now, not when the loop first runs: the X
    // server (or the window manager) puts the window up while the engine and
    // the web view are being made.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  }
}

void GtkWindows::load(const WindowSettings& settings, const std::string& uri, WebKitWebContext* context) {
  auto it = windows_.find(settings.label);
  if (it == windows_.end()) return;
  Window& record = *it->second;

  // Floating until the container sinks it; the window owns the view.
  auto* web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-ephemeral", settings.incognito ? TRUE : FALSE, nullptr));
  auto engine_settings = adopt(webkit_settings_new());
  apply_engine_settings(engine_settings.get());
  if (settings.javascript_disabled) webkit_settings_set_enable_javascript(engine_settings.get(), FALSE);
  webkit_web_view_set_settings(web_view, engine_settings.get());
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), &record);
  record.web_view = web_view;
  record.start_uri = uri;
  watch_page_failures(record);
  gtk_container_add(GTK_CONTAINER(record.window.get()), GTK_WIDGET(web_view));
  gtk_widget_show(GTK_WIDGET(web_view));
  webkit_web_view_load_uri(web_view, uri.c_str());
}

gboolean GtkWindows::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  bool prevented = false;
  self.owner->hooks_.on_window_event(self.label,
                                     WindowEvent(WindowEventKind::CloseRequested, [&prevented] { prevented = true; }));
  // FALSE lets GTK destroy the window.
  return prevented ? TRUE : FALSE;
}

void GtkWindows::on_destroy(GtkWidget*, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  self.owner->on_destroyed(self);
}

void GtkWindows::on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  bool active = gtk_window_is_active(GTK_WINDOW(object));
  self.owner->hooks_.on_window_event(self.label,
                                     WindowEvent(active ? WindowEventKind::Focused : WindowEventKind::Unfocused));
}

gboolean GtkWindows::on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  GdkRectangle now{event->x, event->y, event->width, event->height};
  GdkRectangle before = std::exchange(self.last_geometry, now);
  if (now.width != before.width || now.height != before.height)
    self.owner->hooks_.on_window_event(self.label, WindowEvent(WindowEventKind::Resized));
  if (now.x != before.x || now.y != before.y)
    self.owner->hooks_.on_window_event(self.label, WindowEvent(WindowEventKind::Moved));
  return FALSE;
}

// A failed load ends with FINISHED too, so the queue never waits forever.
void GtkWindows::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  using OwnLoad = Window::OwnLoad;
  if (event == WEBKIT_LOAD_STARTED && self.own_load == OwnLoad::Requested) self.own_load = OwnLoad::Started;
  if (event != WEBKIT_LOAD_FINISHED || self.own_load != OwnLoad::Started) return;
  self.own_load = OwnLoad::None;
  for (const std::string& script : std::exchange(self.early_scripts, {})) evaluate(web_view, script);
}

void GtkWindows::watch_page_failures(Window& window) {
  g_signal_connect(window.web_view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(window.web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(window.web_view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
}

// A page of the asset scheme that navigates to the asset scheme, in a load
// the framework did not start, is the start page reloading itself (its
// button, its keys): the application hears of it before it happens.
gboolean GtkWindows::on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self.own_load != Window::OwnLoad::None) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_asset_address(webkit_web_view_get_uri(web_view)) || !is_asset_address(target)) return FALSE;
  bool prevented = false;
  const WindowEvent reloading(WindowEventKind::OwnPageReloading, [&prevented] { prevented = true; });
  self.owner->hooks_.on_window_event(self.label, reloading);
  if (!prevented) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// TRUE keeps the engine's own error page away: the application is told and
// shows a page of its own. A failure of one of the application's own pages
// is left to the engine, since showing another of them cannot help.
gboolean GtkWindows::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& self = *static_cast<Window*>(data);
  if (is_asset_address(uri)) return FALSE;
  const std::string failing = uri != nullptr ? uri : "";
  auto failure = load_failure(failing, error);
  if (!failure) return FALSE;
  self.owner->hooks_.on_window_event(self.label, WindowEvent(std::move(*failure)));
  return TRUE;
}

void GtkWindows::on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto& self = *static_cast<Window*>(data);
  const char* shown = webkit_web_view_get_uri(web_view);
  self.owner->hooks_.on_window_event(self.label, WindowEvent(process_failure(shown != nullptr ? shown : "", reason)));
}

void GtkWindows::on_destroyed(Window& window) {
  std::string label = window.label;
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  // Keep the record (and our reference) alive until the emission is over.
  auto it = windows_.find(label);
  std::unique_ptr<Window> record;
  if (it != windows_.end()) {
    record = std::move(it->second);
    windows_.erase(it);
  }
  hooks_.on_window_event(label, WindowEvent(WindowEventKind::Destroyed));
  if (windows_.empty()) hooks_.on_exit_request(0);
  if (record) {
    GObjectPtr<GtkWindow> widget = std::move(record->window);
    g_signal_handlers_disconnect_by_data(widget.get(), record.get());
    if (record->web_view) g_signal_handlers_disconnect_by_data(record->web_view, record.get());
  }
}

bool GtkWindows::has_window(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

Status GtkWindows::request(std::string_view label, std::function<void(Window&)> action) {
  if (!has_window(label)) return std::unexpected("window \"" + std::string(label) + "\" not found");
  run_on_main_thread([self = shared_from_this(), label = std::string(label), action = std::move(action)] {
    // The window may have gone while the request travelled.
    auto it = self->windows_.find(label);
    if (it != self->windows_.end()) action(*it->second);
  });
  return {};
}

Status GtkWindows::show(std::string_view label) {
  return request(label, [](Window& w) { gtk_widget_show(GTK_WIDGET(w.window.get())); });
}

Status GtkWindows::hide(std::string_view label) {
  return request(label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window.get())); });
}

Status GtkWindows::unminimize(std::string_view label) {
  return request(label, [](Window& w) { gtk_window_deiconify(w.window.get()); });
}

Status GtkWindows::set_focus(std::string_view label) {
  // GDK_CURRENT_TIME: GTK substitutes the display's last user time on X11.
  return request(label, [](Window& w) { gtk_window_present_with_time(w.window.get(), GDK_CURRENT_TIME); });
}

Status GtkWindows::eval(std::string_view label, std::string script) {
  return request(label, [script = std::move(script)](Window& w) mutable {
    // A script evaluated while the first page is still loading would run in
    // the empty document that precedes it and be lost with it, so the
    // window's own page (the loading page) would never see it; one evaluated
    // while the start page is loaded again would run in the page it replaces.
    if (w.own_load != Window::OwnLoad::None) {
      w.early_scripts.push_back(std::move(script));
      return;
    }
    evaluate(w.web_view, script);
  });
}

Status GtkWindows::load_start_page(std::string_view label) {
  return request(label, [](Window& w) {
    if (w.web_view == nullptr) return;
    w.own_load = Window::OwnLoad::Requested;
    webkit_web_view_load_uri(w.web_view, w.start_uri.c_str());
  });
}

void GtkWindows::request_exit(int code) {
  run_on_main_thread([self = shared_from_this(), code] { self->hooks_.on_exit_request(code); });
}

}  // namespace qv::fw
