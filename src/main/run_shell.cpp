/*
 * Assembles the builder with the shell's handlers, builds the application context on a dedicated
 * large-stack thread, then builds and runs the application; any failure prints to stderr and ends
 * the process with the fatal status. The calling thread and the context thread share one
 * ContextTask: the caller fills its assets, the thread fills in a context or a failure text, and
 * the join orders those writes before the caller reads them.
 */
#include "main/run_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "framework/builder.h"
#include "main/setup_app.h"
#include "main/shell_handlers.h"
#include "sys/process_end.h"
#include "sys/thread_name.h"

namespace qv {
namespace {

constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "qv-context";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  sys::end_process(sys::kFatalExitStatus);
}

// What crosses the join: the task's input, then its result.
struct ContextTask {
  std::optional<fw::AssetTable> assets;
  std::optional<fw::AppContext> context;
  std::string failure;
};

void* context_thread_main(void* data) {
  auto& task = *static_cast<ContextTask*>(data);
  sys::set_thread_name(kContextThreadName);
  try {
    // Any exception leaves context empty, which build_context_on_thread treats as failure.
    task.context.emplace(context_thread_body(std::move(*task.assets)));
  } catch (const std::exception& error) {
    task.failure = error.what();
  } catch (...) {
    task.failure = "unknown error";
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it at once.
fw::AppContext build_context_on_thread(fw::AssetTable assets) {
  ContextTask task;
  task.assets.emplace(std::move(assets));

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // When setting the stack size fails, error stays nonzero, no thread is created and the fatal
  // branch reports that code.
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStackSize);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_main, &task);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  // Joining at once keeps task, on this stack, valid for the thread's whole life.
  pthread_join(thread, nullptr);

  if (!task.context) fatal("failed to create the Quorvale application context: " + task.failure);
  return std::move(*task.context);
}

}  // namespace

fw::AppContext context_thread_body(fw::AssetTable assets) { return build_app_context(std::move(assets)); }

void run_shell() {
  fw::Builder builder;
  builder.plugin(fw::SingleInstancePlugin{single_instance_callback});
  builder.setup(setup_app);
  builder.on_window_event(on_window_event);

  fw::AppContext context = build_context_on_thread(embedded_asset_table());

  auto app = std::move(builder).build(std::move(context));
  if (!app) fatal("failed to build Quorvale desktop shell: " + app.error());
  std::move(*app).run(on_run_event);
}

}  // namespace qv
