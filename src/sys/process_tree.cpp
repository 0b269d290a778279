#include "sys/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/pidfd.h"

namespace qv::sys {
namespace {

struct ProcStat {
  pid_t parent = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

// Fields of /proc/<pid>/stat; the command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::string name = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 2048> buffer{};
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), buffer.data(), buffer.size() - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  std::string_view stat(buffer.data(), static_cast<std::size_t>(got));
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields from the third (state): parent is the 4th, start time the 22nd.
  std::array<std::string_view, 20> fields{};
  std::size_t count = 0;
  while (count < fields.size()) {
    auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    auto end = rest.find(' ');
    fields[count++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (count < fields.size()) return std::nullopt;
  ProcStat result;
  auto parent = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), result.parent);
  auto start = std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), result.start_time);
  if (parent.ec != std::errc() || start.ec != std::errc()) return std::nullopt;
  return result;
}

struct ProcEntry {
  pid_t pid;
  ProcStat stat;
};

// Every process with its parent, read in one pass over /proc.
std::multimap<pid_t, ProcEntry> children_by_parent() {
  std::multimap<pid_t, ProcEntry> children;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return children;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    pid_t pid = 0;
    auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || pid <= 0) continue;
    if (auto stat = read_proc_stat(pid)) children.emplace(stat->parent, ProcEntry{pid, *stat});
  }
  ::closedir(dir);
  return children;
}

bool send_signal(const SignalTarget& target, int signal) {
  if (target.pidfd >= 0) return pidfd_signal(target.pidfd, signal);
  return ::kill(target.pid, signal) == 0;
}

}  // namespace

// Stop before killing: a stopped process cannot fork, and its children stay
// its children (they are re-parented only once it dies), so the trees can be
// collected completely before the first SIGKILL. A root that no longer
// exists is not walked: its pid may belong to a stranger by now.
void end_process_trees(const std::vector<SignalTarget>& roots, pid_t group) {
  if (group > 1) ::kill(-group, SIGSTOP);
  std::vector<SignalTarget> live_roots;
  std::set<pid_t> tree;
  for (const SignalTarget& root : roots) {
    if (send_signal(root, SIGSTOP)) {
      live_roots.push_back(root);
      tree.insert(root.pid);
    }
  }
  std::set<pid_t> descendants;
  for (bool grew = !tree.empty(); grew;) {
    grew = false;
    auto children = children_by_parent();
    std::vector<pid_t> members(tree.begin(), tree.end());
    for (pid_t member : members) {
      auto [first, last] = children.equal_range(member);
      for (auto it = first; it != last; ++it) {
        if (tree.insert(it->second.pid).second) {
          descendants.insert(it->second.pid);
          ::kill(it->second.pid, SIGSTOP);
          grew = true;
        }
      }
    }
  }
  for (const SignalTarget& root : live_roots) send_signal(root, SIGKILL);
  for (pid_t member : descendants) ::kill(member, SIGKILL);
  if (group > 1) ::kill(-group, SIGKILL);
}


void kill_process_tree(pid_t root) {
  if (root <= 1) return;
  end_process_trees({SignalTarget{root, -1}}, root);
}

ProcessTreeSnapshot ProcessTreeSnapshot::of_descendants(pid_t root) {
  ProcessTreeSnapshot snapshot;
  if (root <= 1) return snapshot;
  auto children = children_by_parent();
  std::vector<ProcEntry> found;
  std::set<pid_t> seen{root};
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (!seen.insert(it->second.pid).second) continue;
      found.push_back(it->second);
      pending.push_back(it->second.pid);
    }
  }
  for (const ProcEntry& entry : found) {
    UniqueFd pidfd(open_pidfd(entry.pid));
    if (!pidfd) continue;
    // The pid may have been freed and taken over since /proc was read; the
    // same start time after the pidfd is held proves it is the same process.
    auto now = read_proc_stat(entry.pid);
    if (!now || now->start_time != entry.stat.start_time) continue;
    snapshot.members_.push_back(Member{entry.pid, std::move(pidfd)});
  }
  return snapshot;
}

void ProcessTreeSnapshot::kill_all() const {
  if (members_.empty()) return;
  std::vector<SignalTarget> roots;
  roots.reserve(members_.size());
  for (const Member& member : members_) roots.push_back(SignalTarget{member.pid, member.pidfd.get()});
  end_process_trees(roots, 0);
}

}  // namespace qv::sys
