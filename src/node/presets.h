#pragma once
// Named node-toggle presets: one "<name>.json" file per preset in the folder
// "presets" of the data folder. The content is stored and returned unchanged.

#include <string>
#include <vector>

#include "base/result.h"

namespace ivra::node {
class NodeToggle;
}

namespace ivra::node::presets {

std::string presets_dir();
Result<void> ensure_dir();
Result<void> save_preset(NodeToggle& nt, const std::string& name, const std::string& data);
Result<std::string> load_preset(NodeToggle& nt, const std::string& name);
Result<std::vector<std::string>> list_presets(NodeToggle& nt);
Result<void> delete_preset(NodeToggle& nt, const std::string& name);
Result<void> rename_preset(NodeToggle& nt, const std::string& old_name, const std::string& new_name);

}  // namespace ivra::node::presets
