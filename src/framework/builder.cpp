#include "framework/builder.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "framework/app_core.h"
#include "framework/asset_scheme.h"
#include "framework/gtk_windows.h"
#include "framework/nested_loop_exit.h"
#include "framework/off_main_thread.h"
#include "framework/single_instance.h"
#include "sys/process_end.h"

namespace qv::fw {

struct Builder::Parts {
  std::vector<SingleInstancePlugin> single_instance;
  SetupHook setup;
  std::vector<WindowEventHandler> window_handlers;
};

struct App::Impl {
  std::shared_ptr<const AssetTable> assets;
  std::vector<WindowSettings> window_settings;
  std::optional<RgbaImage> window_icon;
  SetupHook setup;
  std::vector<WindowEventHandler> window_handlers;
  std::optional<SingleInstanceGuard> guard;
  std::shared_ptr<GtkWindows> windows;
  std::shared_ptr<AppCore> core;

  RunEventHandler on_run_event;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop{nullptr, &g_main_loop_unref};
  std::vector<guint> signal_sources;
  bool exit_requested = false;
  bool loop_ended = false;
  bool setup_pending = false;  // its rest waits for work off the main thread
  int exit_code = 0;
  // While the loop runs: ends the loops that dialogs run inside it once an
  // exit has been asked for.
  std::unique_ptr<NestedLoopExit> nested_exit;

  ~Impl() {
    for (guint id : signal_sources) g_source_remove(id);
    if (windows) windows->destroy_all();
  }

  AppHandle handle() const { return AppHandle(core); }

  void deliver(RunEventKind kind) {
    if (on_run_event) on_run_event(handle(), RunEvent{kind, exit_code});
  }

  // Main thread. After the loop has ended the process is already on its way
  // out with the loop's code, so later requests change nothing.
  void request_exit(int code) {
    if (loop_ended) return;
    exit_code = code;
    deliver(RunEventKind::ExitRequested);
    exit_requested = true;
    if (loop) g_main_loop_quit(loop.get());
    // A dialog's own loop inside the event loop would keep it from
    // returning, and with it Exit, for as long as the dialog is up.
    if (nested_exit) nested_exit->begin();
  }

  // Main thread, once: after the loop, or from inside a loop that holds it.
  [[noreturn]] void finish() {
    loop_ended = true;
    deliver(RunEventKind::Exit);
    // After Exit, so that the exit clean-up has begun before the work sees
    // its stop.
    (void)core->stoppable_work.stop_all_and_wait(StoppableWork::kEndWait);
    core->run_end_steps();
    sys::end_process(exit_code);
  }

  // A set-up error ends the program: its text on stderr, status 1, and no
  // further event delivered.
  static void end_on_setup_error(const std::expected<void, std::string>& result) {
    if (result) return;
    std::fprintf(stderr, "%s\n", result.error().c_str());
    sys::end_process(1);
  }

  // Main thread: the rest of a set-up whose work ran off it. Nothing of
  // set-up follows an exit request.
  void finish_setup(App& app, const SetupRest& rest) {
    if (exit_requested || loop_ended) return;
    setup_pending = false;
    if (rest) end_on_setup_error(rest(app));
    deliver(RunEventKind::Ready);
  }

  void window_event(const std::string& label, const WindowEvent& event) {
    WebviewWindow window(handle(), label);
    for (auto& handler : window_handlers) handler(window, event);
  }
};

namespace {

using sys::end_process;

// How long an exit request waits for the loops inside the event loop to
// return before Exit is delivered from inside them. A dialog answered with
// cancel returns at once; the bound is for a loop that no cancel ends, and it
// adds to the exit clean-up's own.
constexpr std::chrono::milliseconds kNestedLoopBound{500};

std::string display_error() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return "cannot open the display: DISPLAY is not set";
  return std::string("cannot open the display \"") + name + "\"";
}

}  // namespace

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(SingleInstancePlugin plugin) {
  parts_->single_instance.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_handlers.push_back(std::move(handler));
  return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) && {
  // The program's name becomes the X class of its windows (and GLib's
  // application name), so desktops match them to the desktop entry, which is
  // named after the identifier.
  if (g_get_prgname() == nullptr) g_set_prgname(context.settings.identifier.c_str());
  g_set_application_name(context.settings.product_name.c_str());

  // The guard before the display: a later launch hands over and ends here
  // even where it could open no display of its own.
  auto impl = std::make_unique<App::Impl>();
  if (!parts_->single_instance.empty()) {
    auto guard = SingleInstanceGuard::acquire(context.settings.identifier);  // a later launch ends here
    if (!guard) return std::unexpected(guard.error());
    impl->guard.emplace(std::move(*guard));
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_error());

  App::Impl* raw = impl.get();
  impl->windows = std::make_shared<GtkWindows>(GtkWindows::Hooks{
      .on_window_event = [raw](const std::string& label, const WindowEvent& event) { raw->window_event(label, event); },
      .on_exit_request = [raw](int code) { raw->request_exit(code); },
  });
  impl->core = std::make_shared<AppCore>(context, impl->windows);
  impl->window_settings = context.settings.windows;
  impl->window_icon = context.window_icon;
  impl->assets = std::make_shared<const AssetTable>(std::move(context.assets));
  impl->setup = std::move(parts_->setup);
  impl->window_handlers = std::move(parts_->window_handlers);
  if (impl->guard) {
    std::vector<SingleInstanceCallback> callbacks;
    for (auto& plugin : parts_->single_instance) callbacks.push_back(std::move(plugin.callback));
    impl->guard->on_handover([raw, callbacks = std::move(callbacks)](std::vector<std::string> args, std::string cwd) {
      // An ending shell shows no window: the later launch becomes the shell.
      if (raw->exit_requested || raw->loop_ended) return false;
      for (auto& callback : callbacks)
        if (callback) callback(raw->handle(), args, cwd);
      return true;
    });
  }
  return App(std::move(impl));
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return impl_->handle(); }

void App::continue_setup_off_main_thread(SetupWork work) {
  // The work's exception becomes the rest's error, so that it ends the
  // program on the main thread as a set-up error does.
  auto guarded = [work = std::move(work)](const std::stop_token& stop) -> SetupRest {
    try {
      return work(stop);
    } catch (const std::exception& error) {
      return [text = std::string(error.what())](App&) -> std::expected<void, std::string> {
        return std::unexpected(text);
      };
    } catch (...) {
      return [](App&) -> std::expected<void, std::string> { return std::unexpected(std::string("unknown error")); };
    }
  };
  Impl& impl = *impl_;
  impl.setup_pending = true;
  // The App lives as long as its run, which never returns.
  const bool started = run_off_main_thread(impl.handle(), [this, guarded](const std::stop_token& stop) -> MainThreadTask {
    return [this, rest = guarded(stop)] { impl_->finish_setup(*this, rest); };
  });
  if (started) return;
  StoppableWork::Lease lease = impl.handle().begin_stoppable_work();
  impl.setup_pending = false;
  if (SetupRest rest = guarded(lease.stop_token())) Impl::end_on_setup_error(rest(*this));
}

void App::run(RunEventHandler on_run_event) && {
  Impl& impl = *impl_;
  impl.on_run_event = std::move(on_run_event);
  impl.loop.reset(g_main_loop_new(nullptr, FALSE));
  impl.nested_exit = std::make_unique<NestedLoopExit>(kNestedLoopBound, [&impl] {
    if (!impl.loop_ended) impl.finish();
  });

  // Windows first, so they are up while the engine starts.
  for (const WindowSettings& settings : impl.window_settings)
    if (settings.create) impl.windows->create(settings, impl.window_icon);
  WebKitWebContext* web_context = webkit_web_context_get_default();
  register_asset_scheme(web_context, impl.assets);
  for (const WindowSettings& settings : impl.window_settings) {
    if (!settings.create) continue;
    // An absolute address is loaded as it is; anything else names an asset.
    std::string uri = settings.url.find("://") != std::string::npos ? settings.url : asset_url(settings.url);
    impl.windows->load(settings, uri, web_context);
  }

  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    impl.signal_sources.push_back(g_unix_signal_add(
        signal_number,
        +[](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &impl));
  }

  if (impl.setup) Impl::end_on_setup_error(impl.setup(*this));
  if (!impl.setup_pending) impl.deliver(RunEventKind::Ready);

  if (!impl.exit_requested) g_main_loop_run(impl.loop.get());
  // No loop is left to watch once the event loop has returned.
  impl.nested_exit.reset();
  impl.finish();
}

}  // namespace qv::fw
