/*
 * Splits log text into lines and prepares a temporary home whose data folder holds the shell's
 * log, then reads that log back as one JSON record per line.
 */
#include "support/log_home.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "sys/files.h"

namespace qv::test {

std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each line feed ends a line and moves start past it: a then feed then b yields only a, with
  // start 2 short of size 3, so the check below fails.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file must end with a line feed";
  return lines;
}

LogHome::LogHome() {
  for (const char* name : {"QV_BUILD_TAG", "QV_GIT_VERSION", "QV_GIT_COMMIT", "QV_VERSION_SOURCE"}) env_.unset(name);
  env_.set("HOME", (home_ / "home").string());
  env_.set("XDG_DATA_HOME", (home_ / "data").string());
  context_.settings.identifier = "com.quorvale.client.desktop";
}

std::filesystem::path LogHome::log_file() const {
  return home_ / "data" / "com.quorvale.client.desktop" / "client-runtime" / "logs" / "desktop-shell.jsonl";
}

std::vector<nlohmann::json> LogHome::records() const {
  std::vector<nlohmann::json> parsed;
  // A read that gives no value counts as empty text.
  for (const auto& line : log_lines(sys::read_small_file(log_file(), SIZE_MAX).value_or("")))
    parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}

}  // namespace qv::test
