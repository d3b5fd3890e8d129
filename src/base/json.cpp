#include "base/json.h"

#include <fmt/format.h>

#include "base/text.h"

namespace ivra {
namespace {

template <typename J>
Result<J> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail(ErrorKind::Invalid, "byte-order mark before the JSON value");
  if (!is_valid_utf8(text)) return fail(ErrorKind::Invalid, "JSON text is not valid UTF-8");
  try {
    // Strict mode: exactly one value, only white space after it.
    return J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorKind::Invalid, e.what());
  }
}

}  // namespace

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
void append_compact(std::string& out, const OrderedJson& value) {
  nlohmann::detail::serializer<OrderedJson> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                   OrderedJson::error_handler_t::replace);
  writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) { return parse_strict<OrderedJson>(text); }

OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [key, member] : value.items()) out[key] = to_ordered(member);
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& element : value) out.push_back(to_ordered(element));
      return out;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point number";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case Json::value_t::string: found = fmt::format("string {}", to_compact(value)); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = fmt::format("integer `{}`", to_compact(value)); break;
    case Json::value_t::number_float: found = fmt::format("floating point `{}`", to_compact(value)); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = json_type_name(value); break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

OrderedJson failure_json(const Failure& failure) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = failure.kind;
  out["message"] = failure.message;
  return out;
}

}  // namespace ivra
