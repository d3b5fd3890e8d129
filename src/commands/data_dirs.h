#pragma once
// The application's per-user data folder and the folders inside it. Every
// request creates the folder it names (with all parents); a failure to create
// it is left for the file operation that follows to report.

#include <filesystem>
#include <string_view>

namespace ivra::commands {

// The names of the data folder's own folders.
inline constexpr std::string_view kTempFolderName = "temp";
inline constexpr std::string_view kDownloadsFolderName = "downloads";
inline constexpr std::string_view kUpdateBackupsFolderName = "update-backups";
inline constexpr std::string_view kInstallJournalFolderName = "install-journal";

// The platform's data folder for the identifier joined with "IVRA Manager";
// "./IVRA Manager" when the platform cannot give one.
std::filesystem::path get_app_data_dir(std::string_view identifier);
// The data folder's "temp", "downloads" and "update-backups" folders.
std::filesystem::path get_temp_dir(std::string_view identifier);
std::filesystem::path get_downloads_dir(std::string_view identifier);
std::filesystem::path get_update_backups_dir(std::string_view identifier);

// Milliseconds since 1970 (0 when the clock reads earlier).
unsigned long long unix_millis();

}  // namespace ivra::commands
