#pragma once
// Taking a command's arguments out of its JSON argument object, converted to
// the types of the command table.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ivra::app {

// The "bytes" type: given as an array of numbers 0..255, or delivered by the
// shell as a raw request body.
struct Bytes {
  std::string data;
};

// The arguments of one call: the JSON object, and raw byte bodies by key that
// the shell received beside it.
struct CommandArgs {
  const Json& json;
  const std::map<std::string, std::string, std::less<>>* binary = nullptr;
};

// How one argument type is read from its JSON value. Modules add
// specialisations for their own records (marker data, toggles, groups...).
template <typename T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static constexpr std::string_view name = "text";
  static Result<std::string> from_json(const Json& value);
};

template <>
struct ArgType<bool> {
  static constexpr std::string_view name = "bool";
  static Result<bool> from_json(const Json& value);
};

template <>
struct ArgType<std::vector<std::string>> {
  static constexpr std::string_view name = "list of text";
  static Result<std::vector<std::string>> from_json(const Json& value);
};

template <>
struct ArgType<Bytes> {
  static constexpr std::string_view name = "bytes";
  static constexpr std::string_view typescript = "CommandBytes";
  static Result<Bytes> from_json(const Json& value);
};

// An optional bool: a missing key or null is std::nullopt.
template <>
struct ArgType<std::optional<bool>> {
  static constexpr std::string_view name = "bool, optional";
  static constexpr bool optional = true;
  static Result<std::optional<bool>> from_json(const Json& value);
};

// An optional text: a missing key or null is std::nullopt.
template <>
struct ArgType<std::optional<std::string>> {
  static constexpr std::string_view name = "text, optional";
  static constexpr bool optional = true;
  static Result<std::optional<std::string>> from_json(const Json& value);
};

template <>
struct ArgType<std::optional<std::vector<std::string>>> {
  static constexpr std::string_view name = "list of text, optional";
  static constexpr bool optional = true;
  static Result<std::optional<std::vector<std::string>>> from_json(const Json& value);
};

template <typename T>
concept OptionalArg = requires { ArgType<T>::optional; };

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_message(std::string_view key, std::string_view command);

// Takes one argument: a missing key, a null or a value of another type fails
// with the command table's message (optional arguments accept missing and
// null).
template <typename T>
Result<T> take_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
  if constexpr (std::is_same_v<T, Bytes>) {
    if (args.binary != nullptr) {
      if (auto it = args.binary->find(key); it != args.binary->end()) return Bytes{it->second};
    }
  }
  const auto it = args.json.is_object() ? args.json.find(key) : args.json.end();
  if (it == args.json.end()) {
    if constexpr (OptionalArg<T>) return T{};
    return fail(ErrorKind::Invalid, missing_key_message(key, command));
  }
  if constexpr (OptionalArg<T>) {
    if (it->is_null()) return T{};
  }
  auto value = ArgType<T>::from_json(*it);
  if (!value) return fail(ErrorKind::Invalid, invalid_args_message(key, command, value.error().message));
  return value;
}

}  // namespace ivra::app
