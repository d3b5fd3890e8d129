// The validity check of a manifest text: exactly one JSON value, an object,
// in valid UTF-8, with white space around it allowed. The text goes through
// the JSON parser that reads manifests elsewhere, event by event and building
// nothing, so that the check keeps that reader's grammar and limits: numbers
// that a double cannot hold are refused, escapes must pair their surrogates,
// a NUL byte ends the text. The parser keeps open objects and arrays on a
// stack of its own, so deep nesting cannot exhaust the call stack.

#include "commands/manifest.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"

namespace ivra::commands {
namespace {

// Takes the parser's events and keeps none of them. The text is a manifest
// only when its first value opens an object; any value before that ends the
// parse, as does the parser's first error.
class ObjectEvents {
 public:
  bool null() { return in_object_; }
  bool boolean(bool) { return in_object_; }
  bool number_integer(Json::number_integer_t) { return in_object_; }
  bool number_unsigned(Json::number_unsigned_t) { return in_object_; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return in_object_; }
  bool string(Json::string_t&) { return in_object_; }
  bool binary(Json::binary_t&) { return in_object_; }
  bool start_array(std::size_t) { return in_object_; }
  bool end_array() { return true; }
  bool start_object(std::size_t) {
    in_object_ = true;
    return true;
  }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool in_object_ = false;
};

}  // namespace

bool is_valid_manifest_json(std::string_view text) {
  // The parser would skip a byte-order mark at the start; the manifest's
  // reader refuses one, and checks the UTF-8 of the whole text first.
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return false;
  ObjectEvents events;
  return Json::sax_parse(text.begin(), text.end(), &events, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

}  // namespace ivra::commands
