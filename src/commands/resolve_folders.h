#pragma once
// The folders in which DaVinci Resolve looks for DCTLs, LUTs, PowerGrades,
// OFX plug-ins and Fusion scripts.

#include <filesystem>
#include <string>

#include "base/json.h"

namespace ivra::commands {

struct ResolveRootsResult {
  std::string dctl;
  std::string lut;
  std::string powergrade;
  std::string ofx;
  std::string scripts;
};
void to_json(OrderedJson& out, const ResolveRootsResult& roots);

// Reports the folders; nothing is tested or created.
ResolveRootsResult resolve_roots();

// Resolve's own folder in the system Library, which holds LUT and PowerGrades.
std::filesystem::path resolve_support_dir();

}  // namespace ivra::commands
