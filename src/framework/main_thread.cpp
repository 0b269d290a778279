#include "framework/main_thread.h"

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>

namespace qv::fw {

bool is_main_thread() { return gettid() == getpid(); }

void run_on_main_thread(std::function<void()> task) {
  if (!task) return;
  if (is_main_thread()) {
    task();
    return;
  }
  // Not g_main_context_invoke: while the main thread is busy outside the loop
  // (set-up, for one) the default context has no owner, and invoke would then
  // acquire it and run the task on the calling thread.
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed.release(),
      [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace qv::fw
