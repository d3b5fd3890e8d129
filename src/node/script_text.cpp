#include "node/script_text.h"

#include <cstdint>

#include "base/text.h"

namespace ivra::node {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    next_code_point(text, pos);
  }
  return text.substr(0, pos);
}

bool parse_u32_decimal(std::string_view text, std::uint32_t& value) {
  const auto parsed = parse_unsigned_decimal(text);
  if (!parsed || *parsed > UINT32_MAX) return false;
  value = static_cast<std::uint32_t>(*parsed);
  return true;
}

}  // namespace ivra::node
