#pragma once
// Copying package files to their targets, and the installation's marker file
// "ivra-installation.json".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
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

// The marker as JSON for people: members in the order above, two-space
// indentation, no final newline.
std::string marker_text(const MarkerFileData& data);

struct CopyPackageResult {
  uint64_t copied = 0;
  uint64_t skipped = 0;
};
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
