#include "sys/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern char** environ;

namespace qv::sys {
namespace {

std::string error_text(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the text (maybe not in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}

// One of posix_spawn's C structures, released on every path.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&value_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&value_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &value_; }

 private:
  T value_{};
  bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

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

// The parent pid from /proc/<pid>/stat; the command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
std::optional<pid_t> parent_of(const std::string& pid_text) {
  std::ifstream file("/proc/" + pid_text + "/stat");
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  std::string stat = content.str();
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// Every process's parent, read in one pass over /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    bool numeric = true;
    for (const char* c = name; *c != '\0'; ++c) numeric = numeric && *c >= '0' && *c <= '9';
    if (!numeric) continue;
    if (auto parent = parent_of(name)) children.emplace(*parent, static_cast<pid_t>(std::atol(name)));
  }
  ::closedir(dir);
  return children;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

ExitPoll ChildProcess::try_wait() {
  if (reaped_) return ExitPoll::Exited;
  if (pid_ <= 0) return ExitPoll::Failed;
  for (;;) {
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      reaped_ = true;
      return ExitPoll::Exited;
    }
    if (result == 0) return ExitPoll::Running;
    if (errno != EINTR) return ExitPoll::Failed;
  }
}

bool ChildProcess::wait() {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  for (;;) {
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, 0);
    if (result == pid_) {
      reaped_ = true;
      return true;
    }
    if (result == -1 && errno != EINTR) return false;
  }
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& request) {
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(error_text(ENOMEM));

  auto* fa = actions.get();
  int error = ::posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0 && request.null_stdout) {
    error = ::posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error == 0 && request.null_stderr) {
    error = ::posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors the shell holds (sockets, the display connection, D-Bus) must
  // not leak into the runtime, whether or not their owners set CLOEXEC.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(fa, STDERR_FILENO + 1);
  if (error == 0 && request.working_dir) {
    error = ::posix_spawn_file_actions_addchdir_np(fa, request.working_dir->c_str());
  }
  if (error != 0) return std::unexpected(error_text(error));

  auto* attr = attributes.get();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Its own group lets the forced end reach descendants that were re-parented
  // away, and keeps terminal signals meant for the shell off the runtime.
  if (request.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  // An ignored SIGPIPE (the shell's sockets want EPIPE, not a signal) would
  // otherwise be inherited across exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  error = ::posix_spawnattr_setflags(attr, flags);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attr, &empty_mask);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attr, &defaults);
  if (error == 0 && request.own_process_group) error = ::posix_spawnattr_setpgroup(attr, 0);
  if (error != 0) return std::unexpected(error_text(error));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = child_environment(request.env_overrides);
  std::vector<char*> argv = pointer_array(argv_texts);
  std::vector<char*> envp = pointer_array(env_texts);

  pid_t pid = -1;
  error = ::posix_spawnp(&pid, request.program.c_str(), fa, attr, argv.data(), envp.data());
  if (error != 0) return std::unexpected(error_text(error));
  return ChildProcess(pid);
}

void kill_process_tree(pid_t root) {
  if (root <= 0) return;
  // Stop before killing: a stopped process cannot fork, and its children stay
  // its children (they are re-parented only once it dies), so the tree can be
  // collected completely before the first SIGKILL.
  ::kill(-root, SIGSTOP);
  ::kill(root, SIGSTOP);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    auto children = children_by_parent();
    std::vector<pid_t> members(tree.begin(), tree.end());
    for (pid_t member : members) {
      auto [first, last] = children.equal_range(member);
      for (auto it = first; it != last; ++it) {
        if (tree.insert(it->second).second) {
          ::kill(it->second, SIGSTOP);
          grew = true;
        }
      }
    }
  }
  for (pid_t member : tree) ::kill(member, SIGKILL);
  ::kill(-root, SIGKILL);
}

}  // namespace qv::sys
