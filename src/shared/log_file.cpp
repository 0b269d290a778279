// The log file: one append-only write per record, no handle kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "shared/log_writer.h"
#include "sys/file_lock.h"
#include "sys/files.h"

namespace qv {
namespace {

// Read access serves only the look at the last byte; a file the shell may
// append to but not read is still appended to, without that look.
sys::UniqueFd open_log_file(const std::filesystem::path& path) {
  sys::UniqueFd fd = sys::open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (!fd) fd = sys::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  return fd;
}

// The shell's writers take this advisory lock around the look at the last
// byte and the write, so that the look never sees another record half-way
// through its write (which would end a line that needs no ending). The wait
// is bounded, so that a process holding the lock without end cannot hold the
// shell: past it, the record goes out without the look. Closing the
// descriptor releases the lock.
constexpr auto kLockWait = std::chrono::milliseconds(100);
constexpr auto kLockRetry = std::chrono::microseconds(200);

// True when the file ends inside a line: a record cut short by a failed or
// short write (a full disk, say), of this run or an earlier one.
bool ends_inside_a_line(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

}  // namespace

void append_log_line(const std::filesystem::path& client_runtime_data_dir, std::string_view json_text) {
  const std::filesystem::path folder = client_runtime_data_dir / "logs";
  std::error_code ignored;
  // A failure here shows again in the open below, which decides.
  std::filesystem::create_directories(folder, ignored);

  // Only a regular file is appended to, and the open never waits: a FIFO or
  // a device in the file's place loses the record instead of holding the
  // calling thread (the main thread among them).
  const sys::UniqueFd fd = open_log_file(folder / "desktop-shell.jsonl");
  if (!fd) return;

  // Record and line feed in one write: with O_APPEND, concurrent writers'
  // lines land whole at the end of the file and never interleave. A damaged
  // last line is ended first, in the same write, so that the record starts
  // a line of its own.
  std::string line;
  line.reserve(json_text.size() + 2);
  if (sys::lock_exclusive_within(fd.get(), kLockWait, kLockRetry) && ends_inside_a_line(fd.get())) line.push_back('\n');
  line.append(json_text);
  line.push_back('\n');
  (void)!::write(fd.get(), line.data(), line.size());
}

}  // namespace qv
