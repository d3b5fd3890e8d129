#include "commands/data_dirs.h"

#include <chrono>

#include "base/files.h"
#include "platform/paths.h"

namespace ivra::commands {

std::filesystem::path created_dir(std::filesystem::path dir) {
  (void)files::create_dir_all(dir);
  return dir;
}

std::filesystem::path get_app_data_dir(std::string_view identifier) {
  auto base = platform::paths::app_data_dir(identifier);
  return created_dir((base ? *base : std::filesystem::path(".")) / "IVRA Manager");
}

std::filesystem::path get_update_backups_dir(std::string_view identifier) {
  return created_dir(get_app_data_dir(identifier) / kUpdateBackupsFolderName);
}

unsigned long long unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<unsigned long long>(ms) : 0;
}

}  // namespace ivra::commands
