#pragma once
// A fresh home for tests that write the shell's log through log_event: HOME
// and XDG_DATA_HOME in a temporary folder, the four build variables unset,
// and the application context whose identifier names the per-user folders.
// The environment is put back when the object goes away.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/app_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::test {

// The lines of a log file's text; a failed expectation when the text does not
// end with a line feed.
std::vector<std::string> log_lines(const std::string& text);

class LogHome {
 public:
  LogHome();

  const fw::AppContext& context() const { return context_; }
  // Where log_event appends under this home.
  std::filesystem::path log_file() const;
  // Every line of the log file, parsed (a line that is not JSON throws).
  std::vector<nlohmann::json> records() const;

 private:
  ScopedEnv env_;
  TempDir home_{"qv-log-home"};
  fw::AppContext context_;
};

}  // namespace qv::test
