#include "framework/nested_loop_exit.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace qv::fw {
namespace {

// Often enough that a dialog opened after the exit request is gone at once.
constexpr guint kWatchIntervalMs = 50;

}  // namespace

void cancel_dialogs() {
  // The list holds no references, and an answer may destroy this dialog or
  // another before the loop reaches it.
  std::vector<GObjectPtr<GtkDialog>> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next)
    if (GTK_IS_DIALOG(item->data)) dialogs.push_back(retain_ref(GTK_DIALOG(item->data)));
  g_list_free(toplevels);
  for (auto& dialog : dialogs) {
    GtkWidget* widget = GTK_WIDGET(dialog.get());
    // A hidden dialog holds no loop (gtk_dialog_run ends when its dialog is
    // unmapped) and has been answered already.
    if (gtk_widget_in_destruction(widget) || !gtk_widget_get_visible(widget)) continue;
    gtk_dialog_response(dialog.get(), GTK_RESPONSE_CANCEL);
  }
}

NestedLoopExit::NestedLoopExit(std::chrono::milliseconds bound, std::function<void()> finish)
    : bound_(bound), finish_(std::move(finish)) {}

void NestedLoopExit::begin() {
  cancel_dialogs();
  if (watch_) return;
  first_request_ = std::chrono::steady_clock::now();
  watch_.reset(g_timeout_source_new(kWatchIntervalMs));
  g_source_set_callback(watch_.get(), on_watch, this, nullptr);
  g_source_attach(watch_.get(), g_main_context_default());
}

gboolean NestedLoopExit::on_watch(gpointer data) {
  auto& self = *static_cast<NestedLoopExit*>(data);
  // At depth one the watch runs in the event loop itself, which returns as
  // soon as this iteration is over.
  if (g_main_depth() < 2) return G_SOURCE_CONTINUE;
  cancel_dialogs();
  if (std::chrono::steady_clock::now() - self.first_request_ >= self.bound_ && self.finish_) self.finish_();
  return G_SOURCE_CONTINUE;
}

}  // namespace qv::fw
