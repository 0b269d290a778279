// The log file: one append-only write per record, no handle kept.
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "shared/log_writer.h"
#include "sys/unique_fd.h"

namespace qv {

void append_log_line(const std::filesystem::path& client_runtime_data_dir, std::string_view json_text) {
  const std::filesystem::path folder = client_runtime_data_dir / "logs";
  std::error_code ignored;
  // A failure here shows again in the open below, which decides.
  std::filesystem::create_directories(folder, ignored);

  const sys::UniqueFd fd(
      ::open((folder / "desktop-shell.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return;

  // Record and line feed in one write: with O_APPEND, concurrent writers'
  // lines land whole at the end of the file and never interleave.
  std::string line;
  line.reserve(json_text.size() + 1);
  line.append(json_text);
  line.push_back('\n');
  (void)!::write(fd.get(), line.data(), line.size());
}

}  // namespace qv
