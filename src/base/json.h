#pragma once
// JSON helpers over nlohmann/json. Json is a generic value whose objects come
// out with sorted keys; OrderedJson keeps the order in which members were
// added, for records with a fixed member order.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text for machines. Strings that are not valid UTF-8 are written
// with U+FFFD in place of the bad bytes rather than failing.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// The compact text appended to out, written there directly.
void append_compact(std::string& out, const OrderedJson& value);

// Text for people: two-space indentation, no final newline.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Parses exactly one JSON value. Refuses a leading byte-order mark, anything
// but white space after the value, and bytes that are not valid UTF-8.
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// A failure's kind goes as its text ("not-found"), never as a number.
inline void to_json(OrderedJson& out, ErrorKind kind) { out = std::string(error_kind_name(kind)); }
inline void to_json(Json& out, ErrorKind kind) { out = std::string(error_kind_name(kind)); }

// What crosses to the page for a failure: {"kind", "message"}.
OrderedJson failure_json(const Failure& failure);

// The same value as an OrderedJson; object members keep the sorted order of Json.
OrderedJson to_ordered(const Json& value);

// The JSON type of a value as messages name it: "null", "boolean", "string",
// "array", "object", "integer", "floating point number".
std::string json_type_name(const Json& value);

// The "invalid type" cause for a value that is not of the expected kind, as in
// "invalid type: null, expected a string".
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace ivra
