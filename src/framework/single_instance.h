#pragma once
// The single-instance guard over GApplication uniqueness on the D-Bus
// session bus. Framework only; main thread only.
#include <gtk/gtk.h>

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
  explicit SingleInstanceGuard(GObjectPtr<GtkApplication> application);
  GObjectPtr<GtkApplication> application_;
  std::unique_ptr<Handover> handover_;  // stable address for the signal
  gulong handler_id_ = 0;
};

}  // namespace qv::fw
