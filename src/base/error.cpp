#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace ivra {
namespace {
// strerror_r comes in two flavours: GNU returns the text, XSI an error number.
[[maybe_unused]] const char* pick_text(const char* text, const char*) { return text; }
[[maybe_unused]] const char* pick_text(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
}  // namespace

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  return out << failure.message << " [" << error_kind_name(failure.kind) << "]";
}

std::string os_error_text(int error_number) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = pick_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

ErrorKind os_error_kind(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::Exists;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return ErrorKind::NotWritable;
    case ENOSPC:
    case EDQUOT: return ErrorKind::NoSpace;
    // What a link gives where it is opened without being followed.
    case ELOOP: return ErrorKind::RefusedLink;
    case EFBIG: return ErrorKind::TooLarge;
    case ECANCELED: return ErrorKind::Cancelled;
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN: return ErrorKind::Network;
    default: return ErrorKind::Internal;
  }
}

Failure os_error(int error_number) { return Failure(os_error_kind(error_number), os_error_text(error_number)); }

Failure last_os_error() { return os_error(errno); }

Failure error_code_failure(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error(code.value());
  }
  return Failure(code.message());
}

}  // namespace ivra
