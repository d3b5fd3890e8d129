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
    return failf("could not create {}: {}", path_text(folder), last_os_error());
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return failf("{}: {}", path_text(folder), last_os_error());
  if (!S_ISDIR(info.st_mode)) return failf("{} is not a folder", path_text(folder));
  if (info.st_uid != ::geteuid()) return failf("{} belongs to another user", path_text(folder));
  if ((info.st_mode & 077) != 0) return failf("{} is open to other users", path_text(folder));
  return {};
}

}  // namespace ivra::desktop
