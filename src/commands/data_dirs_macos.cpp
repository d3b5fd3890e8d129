#include "commands/data_dirs.h"

namespace ivra::commands {

std::filesystem::path get_temp_dir(std::string_view identifier) {
  return created_dir(get_app_data_dir(identifier) / kTempFolderName);
}

std::filesystem::path get_downloads_dir(std::string_view identifier) {
  return created_dir(get_app_data_dir(identifier) / kDownloadsFolderName);
}

void move_earlier_package_folders(std::string_view) {}

}  // namespace ivra::commands
