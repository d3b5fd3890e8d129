#include "commands/fs_move.h"

#include <fmt/format.h>

#include <algorithm>

#include "commands/package_files.h"

namespace ivra::commands {
namespace {

constexpr size_t kMaxNameBytes = 255;
// What the temporary name adds to the final one: "." + ".ivra-" + 16 hex
// digits + ".tmp".
constexpr size_t kTemporaryExtra =
    kLeftoverStart.size() + kLeftoverMark.size() + kLeftoverHexDigits + kLeftoverEnd.size();

}  // namespace

std::string_view temporary_stem(std::string_view final_name) {
  size_t keep = std::min(final_name.size(), kMaxNameBytes - kTemporaryExtra);
  // Cut on a character boundary.
  while (keep > 0 && keep < final_name.size() && (static_cast<unsigned char>(final_name[keep]) & 0xC0) == 0x80) --keep;
  return final_name.substr(0, keep);
}

bool is_move_temporary_of(std::string_view name, std::string_view final_name) {
  const std::string start = fmt::format("{}{}{}", kLeftoverStart, temporary_stem(final_name), kLeftoverMark);
  return name.size() == start.size() + kLeftoverHexDigits + kLeftoverEnd.size() && name.starts_with(start) &&
         is_replacing_write_leftover(name);
}

}  // namespace ivra::commands
