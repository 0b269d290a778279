/*
 * UTF-8 helpers built on one scanner, sequence_length, which takes the bytes at an offset as
 * either a well-formed sequence or a maximal ill-formed subpart. Validation, trimming and lossy
 * conversion all step through text with it. decode turns an accepted sequence into a code point,
 * for the white-space test only, and relies on the length the scanner gave.
 */
#include "sys/text.h"

#include <cstdint>

namespace qv::sys {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or the
// length of its maximal ill-formed subpart as a negative number (at least -1).
// Follows the Unicode table of well-formed byte sequences: no overlong forms,
// no surrogates, nothing above U+10FFFF.
int sequence_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;

  int length = 0;
  // Only the second byte's range depends on the lead: E0 needs A0..BF and F0 needs 90..BF against
  // overlong forms, ED stops at 9F against surrogates, and F4 stops at 8F to stay within U+10FFFF;
  // e.g. ED A0 80 fails on A0 and gives -1.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, second_low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, second_high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, second_low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, second_high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5..FF can never start a sequence.
    return -1;
  }

  int taken = 1;
  for (; taken < length; ++taken) {
    const std::size_t i = at + static_cast<std::size_t>(taken);
    // A sequence cut off by the end counts every byte it had, e.g. a final E2 82 gives -2.
    if (i >= bytes.size()) return -taken;
    const unsigned char low = taken == 1 ? second_low : 0x80;
    const unsigned char high = taken == 1 ? second_high : 0xBF;
    // The offending byte is not counted, so callers restart on it: E2 41 gives -1, and then 41 is
    // read as its own character.
    if (byte(i) < low || byte(i) > high) return -taken;
  }
  return length;
}

char32_t decode(std::string_view bytes, std::size_t at, int length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
             (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Empty input never enters the loop and counts as valid.
  for (std::size_t at = 0; at < bytes.size();) {
    const int length = sequence_length(bytes, at);
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const int length = sequence_length(text, begin);
    if (length < 0 || !is_white_space(decode(text, begin, length))) break;
    begin += static_cast<std::size_t>(length);
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    // The sequence found must end exactly at end, else the tail is stray or cut and trimming
    // stops; e.g. a trailing E3 80 80 steps back two bytes to E3, decodes to U+3000 and is cut
    // off.
    const int length = sequence_length(text, start);
    if (length < 0 || start + static_cast<std::size_t>(length) != end ||
        !is_white_space(decode(text, start, length)))
      break;
    end = start;
  }
  // The result views the caller's buffer and lives no longer than it.
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Only a lower bound: a one-byte ill-formed subpart becomes three bytes.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const int length = sequence_length(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      // One replacement per maximal ill-formed subpart.
      out.append(kReplacement);
      // E.g. F0 9F 41 gives -2: one U+FFFD for F0 9F, then 41 is copied.
      at += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace qv::sys
