#include "framework/off_main_thread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "framework/main_thread.h"

namespace qv::fw {

bool run_off_main_thread(const AppHandle& app, OffMainThreadWork work) {
  // Taken here, not on the thread: the application's end must find the
  // lease held from the moment the work is promised.
  StoppableWork::Lease lease = app.begin_stoppable_work();
  try {
    std::thread([lease = std::move(lease), work = std::move(work)]() mutable {
      MainThreadTask task = work(lease.stop_token());
      run_on_main_thread(std::move(task));
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace qv::fw
