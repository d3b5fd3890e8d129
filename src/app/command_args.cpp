#include "app/command_args.h"

#include <fmt/format.h>

#include "base/error.h"

namespace ivra::app {

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_message(std::string_view key, std::string_view command) {
  return invalid_args_message(key, command, fmt::format("command {} missing required key {}", command, key));
}

Result<std::string> ArgType<std::string>::from_json(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> ArgType<bool>::from_json(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::vector<std::string>> ArgType<std::vector<std::string>>::from_json(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return fail(invalid_type(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<Bytes> ArgType<Bytes>::from_json(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  Bytes out;
  out.data.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_number_unsigned() || element.is_number_integer()) {
      const auto n = element.get<std::int64_t>();
      if (n < 0 || n > 255) {
        return failf("invalid value: integer `{}`, expected u8", n);
      }
      out.data.push_back(static_cast<char>(n));
    } else {
      return fail(invalid_type(element, "u8"));
    }
  }
  return out;
}

Result<std::optional<bool>> ArgType<std::optional<bool>>::from_json(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::string>> ArgType<std::optional<std::string>>::from_json(const Json& value) {
  return std::optional<std::string>(TRY(ArgType<std::string>::from_json(value)));
}

Result<std::optional<std::vector<std::string>>> ArgType<std::optional<std::vector<std::string>>>::from_json(
    const Json& value) {
  return std::optional<std::vector<std::string>>(TRY(ArgType<std::vector<std::string>>::from_json(value)));
}

}  // namespace ivra::app
