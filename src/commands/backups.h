#pragma once
// Folder backups (a whole tree copied to a given place and back) and update
// backups (the recorded files of an installation kept aside under the data
// folder's "update-backups" so that a failed update can be undone).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

struct UpdateBackupEntry {
  std::string original_path;
  std::optional<std::string> backup_name;
};
struct UpdateBackupManifest {
  std::vector<UpdateBackupEntry> entries;
};
// "backup.json": JSON for people, members in the order originalPath,
// backupName.
std::string update_backup_manifest_text(const UpdateBackupManifest& manifest);
// Reads "backup.json", accepting only absolute original paths and backup
// names of the form "<digits>.bak" (or null).
Result<UpdateBackupManifest> parse_update_backup_manifest(std::string_view text);

struct CreateUpdateBackupResult {
  std::string backup_id;
  uint64_t backed_up = 0;
  uint64_t missing = 0;
};
constexpr auto json_description(std::type_identity<CreateUpdateBackupResult>) {
  return json_record("CreateUpdateBackupResult", json_member("backupId", &CreateUpdateBackupResult::backup_id),
                     json_member("backedUp", &CreateUpdateBackupResult::backed_up),
                     json_member("missing", &CreateUpdateBackupResult::missing));
}
void to_json(OrderedJson& out, const CreateUpdateBackupResult& result);

// Validates the id (ASCII letters, digits and "-") and gives its folder.
Result<std::filesystem::path> update_backup_path(std::string_view identifier, std::string_view backup_id);

Result<CreateUpdateBackupResult> create_update_backup(std::string_view identifier,
                                                      const std::vector<std::string>& source_paths);
Result<void> restore_update_backup(std::string_view identifier, std::string_view backup_id,
                                   const std::vector<std::string>& new_paths);
// Removes the backup in one step: renamed under a mark that it is being
// removed (and flushed), then deleted. An id that names nothing is success.
Result<void> remove_update_backup(std::string_view identifier, std::string_view backup_id);
// Removes every backup whose removal an earlier run began.
Result<void> remove_removed_update_backups(std::string_view identifier);

// Copies a folder tree; FIFOs, sockets and devices are refused.
Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);

Result<void> create_backup(const std::string& source_path, const std::string& backup_path);
// Restores only a backup inside the data folder's backups folder, and only
// over a path strictly inside an install folder of the manifest.
Result<void> restore_backup(std::string_view identifier, const std::string& backup_path, const std::string& restore_path);
Result<void> remove_backup(const std::string& backup_path);

}  // namespace ivra::commands
