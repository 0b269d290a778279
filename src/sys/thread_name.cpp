#include "sys/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace qv::sys {
namespace {

// Identity numbers of unnamed threads: 1 is the main thread's, the others are
// handed out from 2 in the order in which threads first ask.
std::atomic<std::uint64_t> next_thread_id{2};

thread_local std::optional<std::string> given_name;
thread_local std::uint64_t thread_id = 0;

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

std::string current_thread_name() {
  if (on_main_thread()) return "main";
  if (given_name) return *given_name;
  if (thread_id == 0) thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return "thread-ThreadId(" + std::to_string(thread_id) + ")";
}

void set_thread_name(const std::string& name) {
  given_name = name;
  // The kernel keeps at most 15 bytes; the full name stays ours.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace qv::sys
