#include "sys/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::sys::is_blank;
using qv::sys::is_valid_utf8;
using qv::sys::lossy_utf8;
using qv::sys::trim_white_space;

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
  // Every character with the White_Space property, in UTF-8.
  const char* const white_space[] = {
      "\t", "\n", "\v", "\f", "\r", " ",
      "\xC2\x85",      // U+0085 NEXT LINE
      "\xC2\xA0",      // U+00A0 NO-BREAK SPACE
      "\xE1\x9A\x80",  // U+1680 OGHAM SPACE MARK
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
      "\xE2\x80\xA8",  // U+2028 LINE SEPARATOR
      "\xE2\x80\xA9",  // U+2029 PARAGRAPH SEPARATOR
      "\xE2\x80\xAF",  // U+202F NARROW NO-BREAK SPACE
      "\xE2\x81\x9F",  // U+205F MEDIUM MATHEMATICAL SPACE
      "\xE3\x80\x80",  // U+3000 IDEOGRAPHIC SPACE
  };
  for (const char* ws : white_space) {
    const std::string text = std::string(ws) + ws + "a " + ws + "b" + ws;
    EXPECT_EQ(trim_white_space(text), std::string("a ") + ws + "b") << "white space " << testing::PrintToString(ws);
    EXPECT_TRUE(is_blank(ws)) << testing::PrintToString(ws);
  }
}

TEST(TrimWhiteSpace, KeepsCharactersWithoutTheProperty) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // U+200B ZERO WIDTH SPACE
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},                                // U+FEFF
      {"\xE1\xA0\x8E" "x", "\xE1\xA0\x8E" "x"},                                // U+180E
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      {"\x1Fx\x1C", "\x1Fx\x1C"},  // information separators are not White_Space
      {" 桌面壳 ", "桌面壳"},
      {"  \r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
  EXPECT_TRUE(is_blank(""));
}

TEST(IsValidUtf8, FollowsTheTableOfWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII \x7F", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},       // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, above them
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"桌面壳", true},
      {"\x80", false},              // lone continuation byte
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong three-byte form
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x80\x80\x80", false},  // overlong four-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800 surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC2", false},              // cut short
      {"\xE6\xA1", false},          // cut short
      {"a\xC2" "b", false},         // continuation missing mid-text
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"/home/ü/桌面", "/home/ü/桌面"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\x80", r + r},                     // neither byte can start a sequence
      {"\xED\xA0\x80", r + r + r},             // a surrogate: ED is cut off by A0
      {"\xE6\xA1" "x", r + "x"},               // one truncated sequence, one replacement
      {"\xF0\x9F\x98", r},                     // truncated at the end
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
  for (const auto& c : cases) EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
}

TEST(PathText, ConvertsPathBytesLossily) {
  EXPECT_EQ(qv::sys::path_text("/tmp/a\xFFz"), "/tmp/a\xEF\xBF\xBDz");
  EXPECT_EQ(qv::sys::path_text("/tmp/ok"), "/tmp/ok");
}

}  // namespace
