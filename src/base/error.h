#pragma once
// Message helpers: "{}" templates through libfmt, and operating-system errors
// rendered the way every message of the program shows them, with the kind
// their error number stands for.

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <type_traits>

#include "base/result.h"

namespace ivra {

// The system's text for an errno value followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The kind an errno value stands for (ENOENT: not found, ENOSPC: no space…).
ErrorKind os_error_kind(int error_number);

// The failure of an errno value: its text and its kind.
Failure os_error(int error_number);

// The same for the current value of errno.
Failure last_os_error();

// The same for a std::error_code of the system category; other categories
// give their own message, of no particular kind.
Failure error_code_failure(const std::error_code& code);

namespace detail {
// The kind of the first failure among a message's arguments.
template <typename... Args>
ErrorKind kind_of_arguments(const Args&... args) {
  ErrorKind kind = ErrorKind::Internal;
  bool found = false;
  const auto look = [&](const auto& arg) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(arg)>, Failure>) {
      if (!found) kind = arg.kind;
      found = true;
    }
  };
  (look(args), ...);
  return kind;
}
}  // namespace detail

// A failure whose message is the template filled in; it takes the kind of
// the first failure it quotes ("Failed to read {}: {}", path, cause).
template <typename... Args>
Error failf(fmt::format_string<Args...> format, Args&&... args) {
  const ErrorKind kind = detail::kind_of_arguments(args...);
  return Error(Failure(kind, fmt::format(format, std::forward<Args>(args)...)));
}

// The same with a kind of its own, whatever it quotes.
template <typename... Args>
Error failf(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return Error(Failure(kind, fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace ivra
