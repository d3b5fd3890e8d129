#pragma once
// Copying package files to their targets, and the installation's marker file
// "ivra-installation.json".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::commands {

struct MarkerFileData {
  std::string plugin_id;
  std::string plugin_name;
  std::string plugin_type;
  std::string version;
  std::string installed_at;
  std::string manager_version;
  std::string install_strategy;
  std::string note;
};

constexpr auto json_description(std::type_identity<MarkerFileData>) {
  return json_record("MarkerFileData", json_member("plugin_id", &MarkerFileData::plugin_id),
                     json_member("plugin_name", &MarkerFileData::plugin_name),
                     json_member("plugin_type", &MarkerFileData::plugin_type),
                     json_member("version", &MarkerFileData::version),
                     json_member("installed_at", &MarkerFileData::installed_at),
                     json_member("manager_version", &MarkerFileData::manager_version),
                     json_member("install_strategy", &MarkerFileData::install_strategy),
                     json_member("note", &MarkerFileData::note));
}
// The marker as JSON for people: members in the order above, two-space
// indentation, no final newline.
std::string marker_text(const MarkerFileData& data);

struct CopyPackageResult {
  uint64_t copied = 0;
  uint64_t skipped = 0;
};
constexpr auto json_description(std::type_identity<CopyPackageResult>) {
  return json_record("CopyPackageResult", json_member("copied", &CopyPackageResult::copied),
                     json_member("skipped", &CopyPackageResult::skipped));
}
void to_json(OrderedJson& out, const CopyPackageResult& result);

// The system's file copy: the source (links followed) must be a regular
// file; the target is created or replaced and gets the source's permission
// bits. Messages are the system's description of the failure.
Result<void> copy_regular_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Opens the folder at dir, creating every missing folder on the way with
// mode 0777 (umask applies). A link on the way is followed only when the
// system or this user made it; anyone else's link in a Resolve folder could
// send an install's writes anywhere this user can write, so it is refused
// with a message naming it. Other messages are the system's description.
Result<UniqueFd> open_folder_creating(const std::filesystem::path& dir);

Result<CopyPackageResult> copy_package_files(const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& target_paths, bool overwrite);
Result<std::string> write_marker_file(const std::string& folder, const MarkerFileData& data);

}  // namespace ivra::commands
