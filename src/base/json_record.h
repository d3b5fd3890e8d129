#pragma once
// A record's JSON members, described once beside the record. The same list
// writes the record's JSON (members in list order) and, in the build's
// generator, the page's TypeScript declaration of it, so the two cannot drift.
//
//   struct CopyPackageResult { uint64_t copied = 0; uint64_t skipped = 0; };
//   constexpr auto json_description(std::type_identity<CopyPackageResult>) {
//     return json_record("CopyPackageResult", json_member("copied", &CopyPackageResult::copied),
//                        json_member("skipped", &CopyPackageResult::skipped));
//   }
//
// The description is a free function found by argument-dependent lookup, so
// it sits in the record's own namespace.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json.h"

namespace ivra {

template <typename Record, typename Value>
struct JsonMember {
  std::string_view key;
  Value Record::* pointer;
  using value_type = Value;
};

template <typename Record, typename... Values>
struct JsonRecord {
  std::string_view name;
  std::tuple<JsonMember<Record, Values>...> members;
};

template <typename Record, typename Value>
constexpr JsonMember<Record, Value> json_member(std::string_view key, Value Record::* pointer) {
  return {key, pointer};
}

template <typename Record, typename... Values>
constexpr JsonRecord<Record, Values...> json_record(std::string_view name, JsonMember<Record, Values>... members) {
  return {name, std::tuple<JsonMember<Record, Values>...>(members...)};
}

template <typename T>
concept DescribedRecord = requires { json_description(std::type_identity<T>{}); };

template <DescribedRecord T>
constexpr auto description_of() {
  return json_description(std::type_identity<T>{});
}

void write_json_record(OrderedJson& out, const auto& record);

namespace detail {

template <typename T>
OrderedJson json_record_value(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return to_ordered(value);
  } else if constexpr (DescribedRecord<T>) {
    OrderedJson out;
    write_json_record(out, value);
    return out;
  } else if constexpr (requires { value.has_value(); *value; }) {
    if (!value) return OrderedJson(nullptr);
    return json_record_value(*value);
  } else {
    return OrderedJson(value);
  }
}

}  // namespace detail

// The record as a JSON object with its described members, in order.
void write_json_record(OrderedJson& out, const auto& record) {
  using Record = std::remove_cvref_t<decltype(record)>;
  out = OrderedJson::object();
  std::apply([&](const auto&... member) { ((out[std::string(member.key)] = detail::json_record_value(record.*member.pointer)), ...); },
             description_of<Record>().members);
}

}  // namespace ivra
