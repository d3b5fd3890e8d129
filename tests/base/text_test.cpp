#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/text.h"

namespace ivra {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const std::string r = kReplacement;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"a\xFF" "b", "a" + r + "b"},
      // A truncated three-byte sequence is one replacement.
      {"a\xE4\xBD" "b", "a" + r + "b"},
      // Overlong forms and surrogates: each byte on its own.
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      // A lone continuation byte.
      {"\x80", r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lossy_utf8(input), expected) << to_hex(input);
    EXPECT_EQ(is_valid_utf8(input), input == expected) << to_hex(input);
  }
}

TEST(PercentDecode, DecodesEscapesAndKeepsBadOnes) {
  const std::string r = kReplacement;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b", "a b"},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%FF", r},
      {"%2f", "/"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode_lossy(input), expected) << input;
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF", 2)), "+/8=");
}

TEST(Text, TrimAndHex) {
  EXPECT_EQ(trim(" \t/usr/bin/x\r\n"), "/usr/bin/x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(to_hex(std::string("\x00\xAB\xFF", 3)), "00abff");
}

TEST(Text, ParsesOnlyPlainUnsignedDecimals) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      // Digits of other scripts are not decimal digits here.
      {"\xD9\xA1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_unsigned_decimal(text), expected) << '"' << text << '"';
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lowered("Com.Blackmagic-Design.DaVinciResolve"), "com.blackmagic-design.davinciresolve");
  EXPECT_EQ(ascii_lowered("\xC3\x89t\xC3\xA9 @[`{"), "\xC3\x89t\xC3\xA9 @[`{");
  EXPECT_TRUE(ascii_iequal("Range", "rANGE"));
  EXPECT_FALSE(ascii_iequal("Range", "Ranges"));
  EXPECT_FALSE(ascii_iequal("@", "`"));
  EXPECT_FALSE(ascii_iequal("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, TrimUnicodeRemovesWhiteSpaceOfEveryScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  \t\r\n", ""},
      {" 12 ", "12"},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE, NEXT LINE, LINE SEPARATOR.
      {"\xC2\xA0" "bytes=0-1\xE3\x80\x80", "bytes=0-1"},
      {"\xC2\x85" "a b\xE2\x80\xA8", "a b"},
      // Inner white space stays; ZERO WIDTH SPACE is not white space.
      {"\xE2\x80\x8B" "a\xE3\x80\x80" "b", "\xE2\x80\x8B" "a\xE3\x80\x80" "b"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xE2\x80\x83", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      // A stray byte is no white space, even one that would be NEXT LINE.
      {" \x85 ", "\x85"},
      {" \xE3\x80", "\xE3\x80"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(trim_unicode(text), expected) << to_hex(text);
}

TEST(Text, NextCodePointReadsEachCharacterOnce) {
  const std::string text = "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80\xE4\xBD" "b";
  std::vector<char32_t> seen;
  for (std::size_t pos = 0; pos < text.size();) seen.push_back(next_code_point(text, pos));
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0x4F60, 0x1F600, 0xFFFD, U'b'}));
}

}  // namespace
}  // namespace ivra

namespace ivra {
namespace {

// A name in a log line can never start a line of its own or hide what
// follows it.
TEST(LogText, ControlCharactersAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.cube", "plain name.cube"},
      {"a\nb", "a\\nb"},
      {"evil\n[recovery] Removed /home/u/.bashrc", "evil\\n[recovery] Removed /home/u/.bashrc"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x85next", "c1\\u0085next"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(escape_controls(input), expected) << to_hex(input);
    EXPECT_EQ(has_control_characters(input), input != expected) << to_hex(input);
    EXPECT_EQ(escape_controls(input).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace ivra
