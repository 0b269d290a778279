#pragma once
// Text helpers shared by every subsystem: UTF-8 validation, Unicode
// White_Space trimming and the lossy conversion of paths to text.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::sys {

bool is_valid_utf8(std::string_view bytes);

// Removes the characters with the Unicode White_Space property from both ends
// (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). An ill-formed UTF-8 sequence
// counts as a character that is not white space.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty after trim_white_space.
bool is_blank(std::string_view text);

// Lower-cases ASCII A..Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal
// ill-formed subpart (the Unicode recommended practice).
std::string lossy_utf8(std::string_view bytes);

// The path's bytes as text, lossily (see lossy_utf8).
std::string path_text(const std::filesystem::path& path);

}  // namespace qv::sys
