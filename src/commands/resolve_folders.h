#pragma once
// The folders in which DaVinci Resolve looks for DCTLs, LUTs, PowerGrades,
// OFX plug-ins and Fusion scripts.

#include <filesystem>
#include <string>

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

// Resolve's own folder in the system Library, which holds LUT and PowerGrades.
std::filesystem::path resolve_support_dir();

}  // namespace ivra::commands
