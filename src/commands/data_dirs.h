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
// The data folder's "update-backups" folder.
std::filesystem::path get_update_backups_dir(std::string_view identifier);

// `dir`, made with its parents when it is not there yet (a failure shows when
// the folder is used).
std::filesystem::path created_dir(std::filesystem::path dir);

// The "temp" folder (extraction folders, the drag preview) and the
// "downloads" folder (kept packages): on macOS in the data folder, on Linux
// in the identifier's folder under the XDG cache folder (in the data folder
// when there is no home to find that in).
std::filesystem::path get_temp_dir(std::string_view identifier);
std::filesystem::path get_downloads_dir(std::string_view identifier);

// On Linux, where an earlier build kept "downloads" and "temp" in the data
// folder: moves the kept packages from there into the downloads folder above
// (a name already taken there stays where it is), removes the old folder once
// it is empty, and removes the old "temp" folder's extraction folders. Links
// are never followed; every refusal is logged on standard error. Nothing
// happens when there is nothing left to move, and nothing on macOS.
void move_earlier_package_folders(std::string_view identifier);

// Milliseconds since 1970 (0 when the clock reads earlier).
unsigned long long unix_millis();

}  // namespace ivra::commands
