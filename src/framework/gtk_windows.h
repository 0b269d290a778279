#pragma once
// The GTK backend of the window requests: one GtkWindow with a WebKitWebView
// per configured window. Framework only.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "framework/app_config.h"
#include "framework/app_handle.h"
#include "framework/events.h"

namespace qv::fw {

class GtkWindows final : public WindowBackend, public std::enable_shared_from_this<GtkWindows> {
 public:
  // Called on the main thread.
  struct Hooks {
    std::function<void(const std::string& label, const WindowEvent& event)> on_window_event;
    // An exit request has reached the main thread.
    std::function<void(int code)> on_exit_request;
  };

  explicit GtkWindows(Hooks hooks);
  ~GtkWindows() override;
  GtkWindows(const GtkWindows&) = delete;
  GtkWindows& operator=(const GtkWindows&) = delete;

  // Main thread: creates and configures the window and, when it is visible,
  // shows it at once, before its web view exists (making the engine and the
  // view takes longer than putting the window up). When the last window has
  // been destroyed, the application is asked to exit with code 0.
  void create(const WindowSettings& settings, const std::optional<RgbaImage>& icon);

  // Main thread: gives the window made by create() for `settings.label` its
  // web view, whose engine settings are those of apply_engine_settings, and
  // starts loading `uri` in it. Every window gets its view before the loop
  // runs, so requests and events never meet a window without one.
  void load(const WindowSettings& settings, const std::string& uri, WebKitWebContext* context);

  // Main thread: destroys every window without delivering events. The
  // destructor does the same, so the last owner must be the main thread
  // unless this ran first.
  void destroy_all();

  bool has_window(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status eval(std::string_view label, std::string script) override;
  Status load_start_page(std::string_view label) override;
  void request_exit(int code) override;

 private:
  struct Window;
  Status request(std::string_view label, std::function<void(Window&)> action);
  void on_destroyed(Window& window);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static void on_active_changed(GObject* object, GParamSpec* pspec, gpointer data);
  static gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data);
  // Page failures (page_failures.h), delivered as PageFailed window events.
  void watch_page_failures(Window& window);
  static gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data);
  static void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  Hooks hooks_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // mirrors windows_ for other threads
};

}  // namespace qv::fw
