#pragma once
// The single-instance guard over GApplication uniqueness on the D-Bus
// session bus. Framework only; main thread only.
//
// A plain GApplication, not a GtkApplication: windows are not the
// application's, and GtkApplication's start-up looks for a session manager
// and then builds a proxy for the desktop portal's Inhibit interface, which
// makes the session bus start xdg-desktop-portal (and its helpers) and waits
// for it before the window can be made.
#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "framework/gobject_ptr.h"

namespace qv::fw {

class SingleInstanceGuard {
 public:
  // The later launch's arguments and working directory. Returns false once
  // this instance's exit has begun: the later launch is told so, and takes
  // this instance's place when its process is gone.
  using Handover = std::function<bool(std::vector<std::string> args, std::string cwd)>;

  // How long a later launch waits for an ending instance to go. That
  // instance's exit takes about 11.7 s at most: the runtime's shutdown about
  // 8.9 s on its longest road, after up to 500 ms for a dialog's loop that no
  // cancel ends; up to three log records waiting 100 ms each for the log's
  // lock; and the tray's 2 s Ping round trip at the end. (The end's 2 s wait
  // for stopped work comes only where no runtime was started, so never on
  // top of the shutdown.)
  static constexpr std::chrono::milliseconds kEndingPrimaryLimit{15000};

  // Registers `identifier` on the session bus. In a later launch the command
  // line (from /proc/self/cmdline) and the working directory are handed to
  // the running instance and this process ends here with status 0, whatever
  // the arguments: none of them, GLib's own options included, acts here. A later
  // launch that meets an instance that is ending, or one that goes away
  // without answering, waits until that instance has left the bus (within
  // `ending_limit` of the call) and registers again, so that it becomes the
  // instance itself; once it has seen that instance go it registers again
  // even when the limit has passed meanwhile. Without a session bus the
  // process runs alone, unguarded. An error means the identifier is invalid,
  // the registration failed otherwise, or the instance met did not go
  // within the limit.
  static std::expected<SingleInstanceGuard, std::string> acquire(
      const std::string& identifier, std::chrono::milliseconds ending_limit = kEndingPrimaryLimit);

  // Hand-overs arrive as the main loop dispatches, one call each.
  void on_handover(Handover handover);

  SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  ~SingleInstanceGuard();

 private:
  explicit SingleInstanceGuard(GObjectPtr<GApplication> application);
  GObjectPtr<GApplication> application_;
  std::unique_ptr<Handover> handover_;  // stable address for the signal
  gulong handler_id_ = 0;
};

}  // namespace qv::fw
