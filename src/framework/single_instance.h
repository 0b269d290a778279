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

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "framework/gobject_ptr.h"

namespace qv::fw {

class SingleInstanceGuard {
 public:
  // The later launch's arguments and working directory.
  using Handover = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Registers `identifier` on the session bus. In a later launch the command
  // line (from /proc/self/cmdline) and the working directory are handed to
  // the running instance and this process ends here with status 0. Without
  // a session bus the process runs alone, unguarded. An error means the
  // identifier is invalid or the registration failed otherwise.
  static std::expected<SingleInstanceGuard, std::string> acquire(const std::string& identifier);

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
