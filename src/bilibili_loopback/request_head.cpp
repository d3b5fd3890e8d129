#include "bilibili_loopback/request_head.h"

#include <algorithm>

#include "base/text.h"

namespace ivra::bilibili_loopback {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The first two words of a line split at runs of white space.
std::pair<std::string, std::string> first_two_words(std::string_view line) {
  std::string words[2];
  int index = -1;
  bool in_word = false;
  for (size_t i = 0; i < line.size() && index < 2;) {
    size_t next = i;
    if (is_unicode_white_space(next_code_point(line, next))) {
      in_word = false;
    } else {
      if (!in_word) {
        in_word = true;
        ++index;
      }
      if (index < 2) words[index].append(line.substr(i, next - i));
    }
    i = next;
  }
  return {std::move(words[0]), std::move(words[1])};
}

bool is_range_name(std::string_view name) { return ascii_iequal(name, "range"); }

}  // namespace

std::optional<std::string> extract_bvid(std::string_view text) {
  const size_t at = text.find("BV");
  if (at == std::string_view::npos) return std::nullopt;
  size_t length = 0;
  while (length < 12 && at + length < text.size() && is_ascii_alnum(text[at + length])) ++length;
  if (length != 12) return std::nullopt;
  return std::string(text.substr(at, 12));
}

std::optional<ByteRange> parse_range(std::string_view value, uint64_t total) {
  if (total == 0) return std::nullopt;
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = value.substr(0, dash);
  const std::string_view second = value.substr(dash + 1);

  if (!first.empty()) {
    const auto start = parse_unsigned_decimal(first);
    if (!start || *start >= total) return std::nullopt;
    uint64_t end = total - 1;
    if (!second.empty()) {
      const auto last = parse_unsigned_decimal(second);
      if (!last) return std::nullopt;
      end = std::min(*last, total - 1);
    }
    if (end < *start) return std::nullopt;
    return ByteRange{*start, end};
  }
  if (second.empty()) return std::nullopt;
  const auto suffix = parse_unsigned_decimal(second);
  if (!suffix || *suffix == 0) return std::nullopt;
  const uint64_t start = *suffix >= total ? 0 : total - *suffix;
  return ByteRange{start, total - 1};
}

RequestHead parse_request_head(std::string_view text) {
  RequestHead head;
  size_t line_end = text.find("\r\n");
  const std::string_view request_line = text.substr(0, line_end);
  auto [method, target] = first_two_words(request_line);
  head.method = std::move(method);
  const size_t question = target.find('?');
  if (question == std::string::npos) {
    head.path = target;
  } else {
    head.path = target.substr(0, question);
    head.query = target.substr(question + 1);
  }
  while (line_end != std::string_view::npos) {
    const size_t begin = line_end + 2;
    line_end = text.find("\r\n", begin);
    const std::string_view line = text.substr(begin, line_end == std::string_view::npos ? line_end : line_end - begin);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!is_range_name(line.substr(0, colon))) continue;
    head.range = std::string(trim_unicode(line.substr(colon + 1)));
    break;
  }
  return head;
}

std::string_view presented_token(std::string_view query) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view segment = query.substr(0, amp);
    const size_t eq = segment.find('=');
    if (eq != std::string_view::npos) {
      if (segment.substr(0, eq) == "token") return segment.substr(eq + 1);
      return {};
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

bool tokens_match(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace ivra::bilibili_loopback
