#pragma once
// Text and Unicode helpers shared by every module.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ivra {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each invalid sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the Unicode recommendation).
std::string lossy_utf8(std::string_view bytes);

// A path as text for results and messages: its bytes through lossy_utf8.
std::string path_text(const std::filesystem::path& path);

// Text for one line of a log: each control character (C0, DEL, and the C1
// range U+0080 to U+009F, as well as U+2028 and U+2029) written as an escape
// ("\n", "\r", "\t", else "\xHH" or "\uHHHH"), so that a name can never
// begin a line of its own. Every other byte stays as it is.
std::string escape_controls(std::string_view text);

// True when the text holds a character escape_controls would escape.
bool has_control_characters(std::string_view text);

// Decodes %XX escapes; a '%' not followed by two hexadecimal digits stays as
// it is. The decoded bytes are then made valid UTF-8 with lossy_utf8.
std::string percent_decode_lossy(std::string_view text);

// Lowercase hexadecimal digits of the bytes.
std::string to_hex(std::string_view bytes);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Removes ASCII white space at both ends.
std::string_view trim(std::string_view text);

// The code point of the UTF-8 character at pos, with pos moved past it. An
// ill-formed sequence reads as U+FFFD and pos moves past its maximal invalid
// subpart, as lossy_utf8 counts it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The White_Space property of Unicode.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A to Z lowered; every other byte stays as it is.
std::string ascii_lowered(std::string_view text);

// Equal but for the case of A to Z.
bool ascii_iequal(std::string_view a, std::string_view b);

// An unsigned decimal in its plain form: one optional "+", then one or more
// ASCII digits and nothing else, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace ivra
