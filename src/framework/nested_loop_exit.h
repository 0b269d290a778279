#pragma once
// An exit while the event loop is held in a loop of the engine's.
//
// Some dialogs of a web view run a main loop of their own from inside a
// dispatch of the event loop: the print dialog does (gtk_dialog_run under the
// view's default print handler). Quitting the event loop ends nothing until
// such a loop has returned, so a dialog left up would hold the exit for as
// long as it stays up. Framework only.
#include <chrono>
#include <functional>

#include "framework/gobject_ptr.h"

namespace qv::fw {

// Main thread: answers every dialog window of the process with cancel, as
// its cancel button would. The web views' dialogs are the only dialogs the
// process has; the engine takes the answer as the user's, and a dialog run by
// gtk_dialog_run returns with it.
void cancel_dialogs();

class NestedLoopExit {
 public:
  // `finish` ends the application from inside a loop that still holds the
  // event loop `bound` after the first exit request (a loop of no dialog, or
  // one that a cancel does not end); it is expected not to return.
  NestedLoopExit(std::chrono::milliseconds bound, std::function<void()> finish);
  NestedLoopExit(const NestedLoopExit&) = delete;
  NestedLoopExit& operator=(const NestedLoopExit&) = delete;

  // Main thread, at each exit request while the event loop runs: cancels the
  // dialogs and, from the first request on, watches the loops. The watch
  // runs only where a loop still dispatches; inside a nested loop it cancels
  // the dialogs again (one may have opened since) and, once the bound has
  // passed, calls `finish`.
  void begin();

 private:
  static gboolean on_watch(gpointer data);

  std::chrono::milliseconds bound_;
  std::function<void()> finish_;
  std::chrono::steady_clock::time_point first_request_{};
  GSourcePtr watch_;  // set from the first request on
};

}  // namespace qv::fw
