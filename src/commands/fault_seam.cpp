#include "commands/fault_seam.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace ivra::commands {

#ifdef IVRA_AUTOMATION
bool fault_point_armed(std::string_view point, uint64_t n) {
  const char* asked = std::getenv("IVRA_FAULT_KILL");
  if (asked == nullptr) return false;
  const std::string_view text(asked);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || text.substr(0, colon) != point) return false;
  uint64_t wanted = 0;
  const auto digits = text.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), wanted);
  return error == std::errc() && end == digits.data() + digits.size() && wanted == n;
}
#else
bool fault_point_armed(std::string_view, uint64_t) { return false; }
#endif

void fault_point(std::string_view point, uint64_t n) {
  if (fault_point_armed(point, n)) ::kill(::getpid(), SIGKILL);
}

}  // namespace ivra::commands
