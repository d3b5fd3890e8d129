#pragma once
// What an install that was ended in the middle leaves behind: the staging
// folder inside an install root, the temporary siblings of a replacing write
// and the extraction folders of the data folder. Recovery at start-up removes
// them once it has finished or undone the install.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

struct InstallLeftoversResult {
  std::vector<std::string> removed;
};
constexpr auto json_description(std::type_identity<InstallLeftoversResult>) {
  return json_record("InstallLeftoversResult", json_member("removed", &InstallLeftoversResult::removed));
}
void to_json(OrderedJson& out, const InstallLeftoversResult& result);

// The names of what the install road leaves behind, for the page's recovery.
struct InstallLayout {
  std::string staging_folder;
  std::string extraction_prefix;
  std::string temporary_sibling_prefix;
  std::string temporary_sibling_infix;
  std::string temporary_sibling_suffix;
  std::string update_backups_folder;
  std::string install_journal_folder;
};
constexpr auto json_description(std::type_identity<InstallLayout>) {
  return json_record("InstallLayout", json_member("stagingFolder", &InstallLayout::staging_folder),
                     json_member("extractionPrefix", &InstallLayout::extraction_prefix),
                     json_member("temporarySiblingPrefix", &InstallLayout::temporary_sibling_prefix),
                     json_member("temporarySiblingInfix", &InstallLayout::temporary_sibling_infix),
                     json_member("temporarySiblingSuffix", &InstallLayout::temporary_sibling_suffix),
                     json_member("updateBackupsFolder", &InstallLayout::update_backups_folder),
                     json_member("installJournalFolder", &InstallLayout::install_journal_folder));
}
void to_json(OrderedJson& out, const InstallLayout& layout);

InstallLayout install_layout();

// Whether a name is one of an extraction folder: the prefix and digits.
bool is_extraction_folder_name(std::string_view name);

// Removes, for each root, its staging folder; for each folder, the temporary
// siblings of replacing writes and the copies of interrupted moves across
// file systems (recognised by their name: a file, a link, or a folder with
// everything in it); and every "extract_<digits>" folder of the data folder's "temp".
// Links are never followed and nothing else is touched: a root must be an
// install root of the manifest and a folder a root or inside one, else it is
// passed over (and logged); a link at a staging folder is refused. A folder
// that is not there is passed over; the first failure to remove something
// ends the command. It may run again at any time.
Result<InstallLeftoversResult> remove_install_leftovers(std::string_view identifier,
                                                        const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& folders);

}  // namespace ivra::commands
