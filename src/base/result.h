#pragma once
// Error values for the whole program: a function that can fail returns
// Result<T>, which holds either its value or a Failure: an English message
// that says what went wrong, with context added as it passes up, and a kind
// that says it to code. The kind is chosen where the system call or check
// fails and stays with the message however much context is put in front of
// it; the page turns it into the user's sentence, so no caller ever reads the
// message to decide what happened.

#include <fmt/format.h>

#include <array>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ivra {

// A closed set. Each has a text form (error_kind_name) that crosses the bridge.
enum class ErrorKind : unsigned char {
  Internal,         // none of the others: a fault of the program or of something it relies on
  NotFound,         // the file, folder or record is not there
  Exists,           // something is already there under that name
  NotARoot,         // the path is no install root or lies in none
  RootUnavailable,  // the install root's disk or folder is not there now
  NotWritable,      // the system refused the access (permissions, a read-only disk)
  NoSpace,          // the disk or the user's quota is full
  Locked,           // another writer or transaction holds it
  Changed,          // it changed since it was read; read it again
  TooLarge,         // over a size the program accepts
  RefusedLink,      // a link where the program follows none
  Refused,          // not for this caller or outside what the command acts on
  Invalid,          // malformed input: arguments, JSON, an archive, a feed
  Checksum,         // a digest or signature that does not match
  Network,          // a transfer failed
  Stalled,          // a transfer stopped sending
  Cancelled,        // the user or the program stopped it
};

inline constexpr std::array<ErrorKind, 17> kErrorKinds = {
    ErrorKind::Internal,    ErrorKind::NotFound, ErrorKind::Exists,  ErrorKind::NotARoot, ErrorKind::RootUnavailable,
    ErrorKind::NotWritable, ErrorKind::NoSpace,  ErrorKind::Locked,  ErrorKind::Changed,  ErrorKind::TooLarge,
    ErrorKind::RefusedLink, ErrorKind::Refused,  ErrorKind::Invalid, ErrorKind::Checksum, ErrorKind::Network,
    ErrorKind::Stalled,     ErrorKind::Cancelled};

// "internal", "not-found", "exists", "not-a-root", …
constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Internal: return "internal";
    case ErrorKind::NotFound: return "not-found";
    case ErrorKind::Exists: return "exists";
    case ErrorKind::NotARoot: return "not-a-root";
    case ErrorKind::RootUnavailable: return "root-unavailable";
    case ErrorKind::NotWritable: return "not-writable";
    case ErrorKind::NoSpace: return "no-space";
    case ErrorKind::Locked: return "locked";
    case ErrorKind::Changed: return "changed";
    case ErrorKind::TooLarge: return "too-large";
    case ErrorKind::RefusedLink: return "refused-link";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Checksum: return "checksum";
    case ErrorKind::Network: return "network";
    case ErrorKind::Stalled: return "stalled";
    case ErrorKind::Cancelled: return "cancelled";
  }
  return "internal";
}

// What went wrong.
struct Failure {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;

  Failure() = default;
  explicit Failure(std::string text) : message(std::move(text)) {}
  Failure(ErrorKind of, std::string text) : kind(of), message(std::move(text)) {}

  bool operator==(const Failure&) const = default;
  // Tests and logs compare the words.
  friend bool operator==(const Failure& failure, std::string_view text) { return failure.message == text; }
};

// Writes the message and the kind (for test output).
std::ostream& operator<<(std::ostream& out, const Failure& failure);

template <typename T>
class [[nodiscard]] Result : public std::expected<T, Failure> {
 public:
  using Base = std::expected<T, Failure>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

using Error = std::unexpected<Failure>;

// A failure of no particular kind.
inline Error fail(std::string message) { return Error(Failure(std::move(message))); }
inline Error fail(ErrorKind kind, std::string message) { return Error(Failure(kind, std::move(message))); }
inline Error fail(Failure failure) { return Error(std::move(failure)); }

// Puts context in front of a failure's message; the kind stays.
inline Failure in_context(std::string_view prefix, Failure failure) {
  failure.message.insert(0, prefix);
  return failure;
}

// Prefixes the error of a failed result with context ("Failed to read manifest: " + cause).
template <typename T>
Result<T> with_context(Result<T> result, std::string_view prefix) {
  if (!result) return fail(in_context(prefix, std::move(result).error()));
  return result;
}

}  // namespace ivra

// A failure in a message is its words.
template <>
struct fmt::formatter<ivra::Failure> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ivra::Failure& failure, Context& context) const {
    return fmt::formatter<std::string_view>::format(failure.message, context);
  }
};

// TRY(expr): evaluates a Result; on error returns the error from the enclosing
// function (which must return some Result<U>), otherwise yields the value.
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& ivra_try_result_ = (expr);                               \
    if (!ivra_try_result_) [[unlikely]]                             \
      return ::ivra::fail(std::move(ivra_try_result_).error());     \
    std::move(ivra_try_result_).value();                            \
  })

// TRY_CTX(expr, prefix): as TRY, with prefix put in front of the message.
#define TRY_CTX(expr, prefix)                                                                 \
  ({                                                                                          \
    auto&& ivra_try_result_ = (expr);                                                         \
    if (!ivra_try_result_) [[unlikely]]                                                       \
      return ::ivra::fail(::ivra::in_context((prefix), std::move(ivra_try_result_).error())); \
    std::move(ivra_try_result_).value();                                                      \
  })
