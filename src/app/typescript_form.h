#pragma once
// The TypeScript form of a C++ value type as the page sees it after JSON:
// text, numbers, booleans, lists, optional values, maps by text, pairs and
// described records (base/json_record.h). A record's interface is gathered
// into TypeScriptDecls the first time it is used. A type with no form fails
// to compile, so every command's answer has one.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace ivra::app {

// Lists the page sends are readonly to it; lists it receives are its own.
enum class TypeScriptSide { argument, answer };

// The record interfaces in order of first use. Two different declarations
// under one name are a fault of the tables, reported by conflict().
class TypeScriptDecls {
 public:
  // False when the name is taken, so the caller builds the declaration once.
  bool reserve(std::string_view name);
  void declare(std::string_view name, std::string text);
  // A declaration asked for again with other members.
  void check_same(std::string_view name, const std::string& text);
  const std::vector<std::pair<std::string, std::string>>& declarations() const { return declarations_; }
  const std::string& conflict() const { return conflict_; }

 private:
  std::vector<std::pair<std::string, std::string>> declarations_;
  std::string conflict_;
};

template <typename T>
std::string typescript_form(TypeScriptDecls& decls, TypeScriptSide side);

namespace detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using element = T;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using element = T;
};

template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {
  using first = A;
  using second = B;
};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {
  using mapped = V;
};
template <typename V, typename H, typename E, typename A>
struct IsTextMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {
  using mapped = V;
};

template <typename>
inline constexpr bool kNoTypeScriptForm = false;

template <DescribedRecord T>
std::string record_declaration(TypeScriptDecls& decls, TypeScriptSide side) {
  const auto description = description_of<T>();
  std::string text = fmt::format("export interface {} {{\n", description.name);
  std::apply(
      [&](const auto&... member) {
        ((text += fmt::format(
              "  {}: {};\n", member.key,
              typescript_form<typename std::remove_cvref_t<decltype(member)>::value_type>(decls, side))),
         ...);
      },
      description.members);
  text += "}\n";
  return text;
}

}  // namespace detail

template <typename T>
std::string typescript_form(TypeScriptDecls& decls, TypeScriptSide side) {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, ErrorKind>) {
    return "ErrorKind";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
    return "unknown";
  } else if constexpr (detail::IsOptional<T>::value) {
    return typescript_form<typename detail::IsOptional<T>::element>(decls, side) + " | null";
  } else if constexpr (detail::IsVector<T>::value) {
    std::string element = typescript_form<typename detail::IsVector<T>::element>(decls, side);
    if (element.find(" | ") != std::string::npos || element.starts_with("readonly ")) {
      element.insert(0, 1, '(');
      element += ')';
    }
    return fmt::format("{}{}[]", side == TypeScriptSide::argument ? "readonly " : "", element);
  } else if constexpr (detail::IsPair<T>::value) {
    return fmt::format("[{}, {}]", typescript_form<typename detail::IsPair<T>::first>(decls, side),
                       typescript_form<typename detail::IsPair<T>::second>(decls, side));
  } else if constexpr (detail::IsTextMap<T>::value) {
    return fmt::format("Record<string, {}>", typescript_form<typename detail::IsTextMap<T>::mapped>(decls, side));
  } else if constexpr (DescribedRecord<T>) {
    const std::string_view name = description_of<T>().name;
    if (decls.reserve(name)) {
      decls.declare(name, detail::record_declaration<T>(decls, side));
    } else {
      decls.check_same(name, detail::record_declaration<T>(decls, side));
    }
    return std::string(name);
  } else {
    static_assert(detail::kNoTypeScriptForm<T>, "describe this record with json_description (base/json_record.h)");
  }
}

}  // namespace ivra::app
