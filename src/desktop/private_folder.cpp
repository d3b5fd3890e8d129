#include "desktop/private_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/text.h"

namespace ivra::desktop {

Result<void> prepare_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("could not create {}: {}", path_text(folder), last_os_error()));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(fmt::format("{}: {}", path_text(folder), last_os_error()));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", path_text(folder)));
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", path_text(folder)));
  if ((info.st_mode & 077) != 0) return fail(fmt::format("{} is open to other users", path_text(folder)));
  return {};
}

}  // namespace ivra::desktop
