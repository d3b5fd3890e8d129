#include "node/global_hotkey.h"

namespace ivra::node::global_hotkey {

std::pair<bool, bool> check_system_permissions(NodeToggle& nt) { return macos_check_system_permissions(nt); }
void open_accessibility_settings(NodeToggle& nt) { macos_open_accessibility_settings(nt); }
void open_input_monitoring_settings(NodeToggle& nt) { macos_open_input_monitoring_settings(nt); }

}  // namespace ivra::node::global_hotkey
