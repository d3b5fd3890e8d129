#pragma once
// The folders in which DaVinci Resolve looks for DCTLs, LUTs, PowerGrades,
// OFX plug-ins and Fusion scripts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace ivra::commands {

struct ResolveRootsResult {
  std::string dctl;
  std::string lut;
  std::string powergrade;
  std::string ofx;
  std::string scripts;
};
constexpr auto json_description(std::type_identity<ResolveRootsResult>) {
  return json_record("ResolveRootsResult", json_member("dctl", &ResolveRootsResult::dctl),
                     json_member("lut", &ResolveRootsResult::lut),
                     json_member("powergrade", &ResolveRootsResult::powergrade),
                     json_member("ofx", &ResolveRootsResult::ofx),
                     json_member("scripts", &ResolveRootsResult::scripts));
}
void to_json(OrderedJson& out, const ResolveRootsResult& roots);

// Reports the folders; nothing is tested or created.
ResolveRootsResult resolve_roots();

// Resolve's fixed folders on this platform (platform variants): the LUT
// folder (DCTLs go into its "DCTL" sub-folder), the PowerGrades folder and
// the OFX plug-ins folder.
struct ResolveFolders {
  std::filesystem::path lut;
  std::filesystem::path powergrade;
  std::filesystem::path ofx;
};
ResolveFolders resolve_folders();

// The manager's own folder, whose "disabled" sub-folder holds disabled
// add-ons (platform variants): on macOS "ivraworks" beside Resolve's folders;
// on Linux, where Resolve's installation folder belongs to root, "ivraworks"
// in the application data folder, where the user can write and Resolve does
// not look. Nothing is tested or created.
std::filesystem::path managed_base_folder(std::string_view identifier);

// The folders the shell creates at start-up, in order: LUT, LUT/DCTL,
// PowerGrades and the scripts folder.
std::vector<std::filesystem::path> resolve_startup_folders();

}  // namespace ivra::commands
