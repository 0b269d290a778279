#pragma once
// Helpers for tests of the runtime's launch and shutdown: a temporary folder,
// scoped environment changes, a detached application with a registered
// ShellState whose per-user folders lie in a temporary home, and readers for
// the log it writes and for process states in /proc.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_context.h"
#include "framework/app_handle.h"
#include "main/shell_state.h"
#include "support/temp_dir.h"

namespace qv::test {

// Sets or unsets variables for a scope; restores every touched one after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

inline void write_executable(const std::filesystem::path& path, const std::string& text) {
  write_text(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Gone: absent from /proc, or a zombie (orphans re-parented to a PID 1 that
// does not reap stay zombies here).
inline bool process_gone(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return true;
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A detached application whose per-user folders lie under a temporary home,
// with a ShellState registered as set-up would.
class ShellFixture {
 public:
  explicit ShellFixture(std::uint16_t bind_port = 7778, std::string token = "qv-shell-1a-5f3e")
      : app_(make_app()) {
    env_.set("HOME", (home_.path() / "home").string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string());
    state_ = std::make_shared<ShellState>(home_.path() / "ready" / "desktop-shell-ready.json", std::move(token),
                                          bind_port);
    std::filesystem::create_directories(state_->ready_file.parent_path());
    app_.manage(state_);
  }

  const fw::AppHandle& app() const { return app_; }
  ShellState& state() { return *state_; }
  ScopedEnv& env() { return env_; }
  const std::filesystem::path& root() const { return home_.path(); }

  std::filesystem::path log_file() const {
    return home_.path() / "data" / "com.quorvale.client.desktop" / "client-runtime" / "logs" /
           "desktop-shell.jsonl";
  }
  std::vector<nlohmann::json> log_records() const {
    std::vector<nlohmann::json> records;
    for (const auto& line : text_lines(read_text(log_file()))) records.push_back(nlohmann::json::parse(line));
    return records;
  }

 private:
  static fw::AppHandle make_app() {
    fw::AppContext context;
    context.settings.identifier = "com.quorvale.client.desktop";
    context.settings.product_name = "Quorvale";
    context.package.name = "quorvale-desktop-shell";
    context.package.version.minor = 1;
    return fw::AppHandle::detached(context);
  }

  TempDir home_;
  ScopedEnv env_;
  fw::AppHandle app_;
  std::shared_ptr<ShellState> state_;
};

}  // namespace qv::test
