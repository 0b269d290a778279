#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

// The test executables' sanitizer defaults (TSAN_OPTIONS still overrides
// them). They live here because every test executable makes a TempDir, so
// this object is linked into each of them.
//
// atexit_sleep_ms=0: by default ThreadSanitizer sleeps a second when a process
// with threads exits, to catch threads that race with the exit. The children
// that the tests and the code under test fork from a threaded process exit
// through it too (their copy of the runtime still counts the parent's
// threads), so every spawn that failed before its exec, and every test
// process, paid that second.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }

namespace qv::test {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qv::test
