#pragma once
// Shared by the build-time generators.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// Writes a generated source through a temporary file, so that an interrupted
// run leaves no half-written source for the next build to compile.
inline void write_generated_source(const std::filesystem::path& target, const std::string& text) {
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, target);
}
