// The validity check of a manifest text: exactly one JSON value, an object,
// in valid UTF-8, with white space around it allowed.

#include "commands/manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace ivra::commands {
namespace {

// One pass over a JSON text that builds nothing: the grammar and the limits
// of the JSON reader that reads manifests elsewhere (numbers that a double
// cannot hold are refused, escapes must pair their surrogates, a NUL byte
// ends the text). UTF-8 is checked apart.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  bool object_text() {
    skip_space();
    if (peek() != '{' || !value()) return false;
    skip_space();
    return at_ == text_.size() || text_[at_] == '\0';
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Objects and arrays are tracked on a stack of their own, so that deep
  // nesting cannot exhaust the call stack.
  bool value() {
    std::vector<char> open;
    for (;;) {
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++at_;
        skip_space();
        if (peek() == (c == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        const char next = peek();
        if (next == ',') {
          ++at_;
          if (open.back() == '{' && !member_name()) return false;
          break;
        }
        if (next != (open.back() == '{' ? '}' : ']')) return false;
        ++at_;
        open.pop_back();
      }
    }
  }

  bool member_name() {
    skip_space();
    if (peek() != '"' || !string()) return false;
    skip_space();
    if (peek() != ':') return false;
    ++at_;
    return true;
  }

  bool scalar() {
    switch (peek()) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool hex4(unsigned& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool string() {
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') continue;
      if (e != 'u') return false;
      unsigned code = 0;
      if (!hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low = 0;
        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
  }

  bool digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    const size_t start = at_;
    if (peek() == '-') ++at_;
    const size_t int_start = at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    const size_t int_digits = at_ - int_start;
    bool plain = true;
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      plain = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      plain = false;
    }
    // Integers of up to 300 digits fit in a double; anything else is
    // converted to find out.
    return (plain && int_digits <= 300) || finite_number(text_.substr(start, at_ - start));
  }

  // Whether the number is a finite double: an overflow is refused, an
  // underflow (which the reader takes as zero) is not.
  static bool finite_number(std::string_view number) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc()) return std::isfinite(value);
    if (error != std::errc::result_out_of_range) return false;
    return decimal_order(number) < 0;
  }

  // The power of ten of the number's first significant digit (its value is
  // at least 1 when this is 0 or more).
  static long long decimal_order(std::string_view number) {
    size_t i = number.starts_with('-') ? 1 : 0;
    long long order = 0;
    if (number[i] != '0') {
      const size_t first = i;
      while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
      order = static_cast<long long>(i - first) - 1;
    } else {
      ++i;
      if (i < number.size() && number[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < number.size() && number[i] == '0') ++i, ++zeros;
        order = -zeros - 1;
      }
    }
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
    if (i < number.size()) {
      ++i;
      const bool negative = number[i] == '-';
      if (number[i] == '+' || number[i] == '-') ++i;
      long long exponent = 0;
      for (; i < number.size(); ++i) exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
      order += negative ? -exponent : exponent;
    }
    return order;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

bool is_valid_manifest_json(std::string_view text) {
  // The same rules as parse_json_strict, checked without building the value.
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return false;
  return JsonChecker(text).object_text();
}

}  // namespace ivra::commands
