#pragma once
// Whole-file reads and writes for the small files the shell handles.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sys {

// The whole file, or nullopt when it cannot be opened or read (folders too).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or replaces the file with the bytes; false on any failure.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// True when the entry's attributes can be read, links followed.
bool entry_exists(const std::filesystem::path& path);

}  // namespace qv::sys
