#include "sys/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "sys/pidfd.h"
#include "sys/thread_name.h"

extern char** environ;

namespace qv::sys {
namespace {

using SpawnResult = std::expected<ChildProcess, std::string>;

std::string error_text(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the text (maybe not in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string_view env_name(std::string_view entry) {
  auto equals = entry.find('=');
  return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

// The shell's environment with the overrides applied; later overrides of the
// same name win, as repeated assignments would.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      if (env_name(text) == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) result.emplace_back(text);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    bool overridden_later = false;
    for (std::size_t j = i + 1; j < overrides.size(); ++j) {
      if (overrides[j].first == overrides[i].first) overridden_later = true;
    }
    if (!overridden_later) result.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return result;
}

std::vector<char*> pointer_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The files execvp would try for the program, in its order: the name itself
// when it holds a slash, else the name in every PATH folder (an empty entry is
// the current folder; no PATH means confstr's default).
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  const char* path = ::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    candidates.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return candidates;
}

// Everything the child needs, built before the fork: after it the child may
// only make async-signal-safe calls, so it allocates nothing.
struct PreparedSpawn {
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  std::vector<std::string> candidates;
  std::vector<char*> argv;
  std::vector<char*> envp;
  // "/bin/sh", the candidate (filled in by the child), then argv[1...].
  std::vector<char*> shell_argv;
  std::string working_dir;
  bool change_dir = false;
  bool null_stdout = false;
  bool null_stderr = false;
  bool own_group = false;
  bool adopt_orphans = false;
  unsigned max_fd = 1024;
};

PreparedSpawn prepare_spawn(const SpawnRequest& request) {
  PreparedSpawn prepared;
  prepared.argv_texts.reserve(request.args.size() + 1);
  prepared.argv_texts.push_back(request.program);
  prepared.argv_texts.insert(prepared.argv_texts.end(), request.args.begin(), request.args.end());
  prepared.env_texts = child_environment(request.env_overrides);
  prepared.candidates = program_candidates(request.program);
  prepared.argv = pointer_array(prepared.argv_texts);
  prepared.envp = pointer_array(prepared.env_texts);
  static char shell_path[] = "/bin/sh";
  prepared.shell_argv = {shell_path, nullptr};
  prepared.shell_argv.insert(prepared.shell_argv.end(), prepared.argv.begin() + 1, prepared.argv.end());
  if (request.working_dir) {
    prepared.working_dir = request.working_dir->native();
    prepared.change_dir = true;
  }
  prepared.null_stdout = request.null_stdout;
  prepared.null_stderr = request.null_stderr;
  prepared.own_group = request.own_process_group;
  prepared.adopt_orphans = request.adopt_orphans;
  long open_max = ::sysconf(_SC_OPEN_MAX);
  if (open_max > 0) prepared.max_fd = static_cast<unsigned>(std::min<long>(open_max, 1 << 20));
  return prepared;
}

// ---- the child, between fork and exec: async-signal-safe calls only ----

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

bool null_device_on(int target, int flags) {
  int fd = ::open("/dev/null", flags);
  if (fd < 0) return false;
  if (fd == target) return true;
  bool moved = ::dup2(fd, target) == target;
  ::close(fd);
  return moved;
}

void close_descriptors(unsigned first, unsigned last, unsigned max_fd) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < max_fd; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void run_child(PreparedSpawn& prepared, pid_t shell, int report_fd) {
  // The spawner thread blocks every signal and the child inherits that mask,
  // so nothing is delivered here (no handler of the shell's runs in the
  // child) until the mask is cleared right before exec, with every action at
  // its default by then (an ignored SIGPIPE, say, would survive exec).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  }
  if (prepared.own_group && ::setpgid(0, 0) != 0) report_and_exit(report_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(report_fd, errno);
  // The shell may have ended before the signal was armed; then nobody is
  // left to own the child.
  if (::getppid() != shell) ::_exit(128 + SIGTERM);
  if (prepared.adopt_orphans && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_and_exit(report_fd, errno);

  if (!null_device_on(STDIN_FILENO, O_RDONLY)) report_and_exit(report_fd, errno);
  if (prepared.null_stdout && !null_device_on(STDOUT_FILENO, O_WRONLY)) report_and_exit(report_fd, errno);
  if (prepared.null_stderr && !null_device_on(STDERR_FILENO, O_WRONLY)) report_and_exit(report_fd, errno);
  // Descriptors the shell holds (sockets, the display connection, D-Bus) must
  // not leak into the runtime, whether or not their owners set CLOEXEC. The
  // report pipe is CLOEXEC and closes at exec.
  const auto keep = static_cast<unsigned>(report_fd);
  close_descriptors(STDERR_FILENO + 1, keep - 1, prepared.max_fd);
  close_descriptors(keep + 1, ~0U, prepared.max_fd);
  if (prepared.change_dir && ::chdir(prepared.working_dir.c_str()) != 0) report_and_exit(report_fd, errno);

  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);

  int error = ENOENT;
  bool denied = false;
  for (std::string& candidate : prepared.candidates) {
    ::execve(candidate.c_str(), prepared.argv.data(), prepared.envp.data());
    int failure = errno;
    if (failure == ENOEXEC) {
      prepared.shell_argv[1] = candidate.data();
      ::execve("/bin/sh", prepared.shell_argv.data(), prepared.envp.data());
      report_and_exit(report_fd, errno);
    }
    switch (failure) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        error = failure;
        break;
      default:
        report_and_exit(report_fd, failure);
    }
  }
  report_and_exit(report_fd, denied ? EACCES : error);
}

// ---- the parent's side, on the spawner thread ----

SpawnResult fork_and_exec(PreparedSpawn& prepared) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The child puts the null device on 0 to 2; the report pipe stays above.
  if (write_end.get() <= STDERR_FILENO) {
    write_end.reset(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!write_end) return std::unexpected(error_text(errno));
  }
  const pid_t shell = ::getpid();
  // _Fork runs no atfork handlers: the child of this multi-threaded process
  // must not take locks that another thread held at the fork.
  pid_t pid = ::_Fork();
  if (pid < 0) return std::unexpected(error_text(errno));
  if (pid == 0) run_child(prepared, shell, write_end.get());
  write_end.reset();

  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    // The child ends at once after its report.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error_text(child_error));
  }
  // End of file: the exec has closed the pipe. Taken while the child is
  // unreaped, so the pidfd is the child's own.
  return ChildProcess(pid, UniqueFd(open_pidfd(pid)), prepared.own_group);
}

// The one thread that creates children. PR_SET_PDEATHSIG fires when the
// thread that created the child ends, so the creator must live as long as the
// process: the thread starts with the first spawn and never ends. It blocks
// every signal, so the process's signals go to the other threads.
class Spawner {
 public:
  SpawnResult run(std::function<SpawnResult()> job) {
    std::packaged_task<SpawnResult()> task(std::move(job));
    std::future<SpawnResult> result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        start_thread();
        started_ = true;
      }
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  void start_thread() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::exception_ptr failure;
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      failure = std::current_exception();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure) std::rethrow_exception(failure);
  }

  [[noreturn]] void serve() {
    set_thread_name("process-spawner");
    for (;;) {
      std::packaged_task<SpawnResult()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<SpawnResult()>> jobs_;
  bool started_ = false;
};

// Never destroyed: its thread may still wait on it while the process exits.
alignas(Spawner) std::byte spawner_storage[sizeof(Spawner)];

Spawner& spawner() {
  static Spawner* const instance = [] {
    // A copy of the process made by fork() has no spawner thread; it gets a
    // fresh spawner that starts one on its first spawn.
    ::pthread_atfork(nullptr, nullptr, [] { std::construct_at(reinterpret_cast<Spawner*>(spawner_storage)); });
    return std::construct_at(reinterpret_cast<Spawner*>(spawner_storage));
  }();
  return *instance;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, bool leads_group)
    : pid_(pid), pidfd_(std::move(pidfd)), leads_group_(leads_group) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      leads_group_(std::exchange(other.leads_group_, false)),
      exited_(std::exchange(other.exited_, false)),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    leads_group_ = std::exchange(other.leads_group_, false);
    exited_ = std::exchange(other.exited_, false);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// An ended child is reaped (with its group ended) rather than left a zombie;
// a running one is let go untouched.
void ChildProcess::release() {
  if (!reaped_ && pid_ > 0 && try_wait() == ExitPoll::Exited) reap();
}

ExitPoll ChildProcess::try_wait() {
  if (reaped_ || exited_) return ExitPoll::Exited;
  if (pid_ <= 0) return ExitPoll::Failed;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: seen, not reaped, so the pid and group id stay reserved.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return ExitPoll::Running;
      exited_ = true;
      return ExitPoll::Exited;
    }
    if (errno != EINTR) return ExitPoll::Failed;
  }
}

bool ChildProcess::reap() {
  if (reaped_) return true;
  if (try_wait() != ExitPoll::Exited) return false;
  if (leads_group_) ::kill(-pid_, SIGKILL);
  for (;;) {
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) break;
    if (result == -1 && errno == EINTR) continue;
    return false;
  }
  reaped_ = true;
  pidfd_.reset();
  return true;
}

bool ChildProcess::wait() {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  while (!exited_) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
      exited_ = true;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return reap();
}

void ChildProcess::kill_tree() {
  if (reaped_ || pid_ <= 1 || try_wait() == ExitPoll::Failed) return;
  end_process_trees({SignalTarget{pid_, pidfd_.get()}}, leads_group_ ? pid_ : 0);
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& request) {
  PreparedSpawn prepared = prepare_spawn(request);
  try {
    return spawner().run([&prepared] { return fork_and_exec(prepared); });
  } catch (const std::system_error& error) {
    return std::unexpected(error_text(error.code().value()));
  }
}

}  // namespace qv::sys
