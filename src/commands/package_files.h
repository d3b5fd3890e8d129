#pragma once
// Copying package files to their targets, and the installation's marker file
// "ivra-installation.json".

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Whole-component containment: "/a/b" lies inside "/a", "/ab" does not.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Opens a file for reading that must be a regular file (links followed): a
// folder, FIFO, socket or device is refused before it is opened.
Result<std::pair<UniqueFd, struct stat>> open_regular_file(const std::filesystem::path& source);

// Opens the folder at dir, creating every missing folder on the way with
// mode 0777 (umask applies). A link on the way is followed only when the
// system or this user made it; anyone else's link in a Resolve folder could
// send an install's writes anywhere this user can write, so it is refused
// with a message naming it. Other messages are the system's description.
Result<UniqueFd> open_folder_creating(const std::filesystem::path& dir);

// The same for a folder inside one of the install roots: folders are made
// only below the deepest root that holds dir, never the root itself or
// anything above it, so that a root on a disk that is not there is an error
// ("Install folder is not available: <root>") instead of a copy of its path
// on the system disk. Below the root no link is followed at all (this
// user's own are refused too): what is written there can always be removed
// again the same way. Without create nothing is made and a missing folder
// on the way gives an empty descriptor. Without roots it is
// open_folder_creating.
Result<UniqueFd> open_install_folder(const std::filesystem::path& dir,
                                     const std::optional<std::vector<std::string>>& roots, bool create = true);

// Follows the folders of rel down from the open folder base (whose path is
// base_path), never through a link; each missing folder is made when create
// is set, otherwise a missing one gives an empty descriptor.
Result<UniqueFd> open_folders_below(UniqueFd base, const std::filesystem::path& base_path,
                                    const std::filesystem::path& rel, bool create);

// Puts the regular file open at `in` (whose status is st) at target, whose
// folder is open at dir: its bytes go to a temporary sibling, are flushed and
// renamed over target, and the folder is flushed, so that target is always
// either its old or its whole new content. With move_from set (the source's
// own path), the source itself is renamed there when it lies on the same file
// system. A link at target is refused; without replace an existing target is
// kept and the result is false. `index` counts the file for the kill points
// of a copy (0: none).
Result<bool> place_file(int dir, const std::filesystem::path& target, int in, const struct stat& st, bool replace,
                        const std::filesystem::path* move_from, uint64_t index);

// Whether a file name is one of the temporary siblings that place_file and
// write_marker_file leave behind when the process ends in the middle.
bool is_replacing_write_leftover(std::string_view name);
// The parts of such a name: "." + the file's name + kLeftoverMark + 16
// lowercase hexadecimal digits + kLeftoverEnd.
inline constexpr std::string_view kLeftoverStart = ".";
inline constexpr std::string_view kLeftoverMark = ".ivra-";
inline constexpr std::string_view kLeftoverEnd = ".tmp";
inline constexpr size_t kLeftoverHexDigits = 16;

// The hidden folder inside an install root where a package is extracted, so
// that its files reach their targets by rename on the same file system.
inline constexpr std::string_view kStagingFolderName = ".ivra-staging";

struct CopyOptions {
  // Install roots below which missing folders may be made (see above).
  std::optional<std::vector<std::string>> roots;
  // Folders whose extraction folders ("extract_<digits>") hold files that are
  // the copy's to move; a staging folder inside an install root always is.
  std::vector<std::filesystem::path> extraction_parents;
};

Result<CopyPackageResult> copy_package_files(const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& target_paths, bool overwrite,
                                             const CopyOptions& options = {});
Result<std::string> write_marker_file(const std::string& folder, const MarkerFileData& data,
                                      const std::optional<std::vector<std::string>>& roots = std::nullopt);

}  // namespace ivra::commands
