#pragma once
// Text helpers for what the script host prints and for log previews.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace ivra::node {

// The longest prefix of at most max_bytes bytes that ends on a character
// boundary of the UTF-8 text.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// The first max_chars characters of the UTF-8 text (all of it when shorter).
std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars);

// Reads an unsigned 32-bit decimal number: an optional single leading "+",
// then one or more digits, no overflow. Nothing else is allowed.
bool parse_u32_decimal(std::string_view text, std::uint32_t& value);

}  // namespace ivra::node
