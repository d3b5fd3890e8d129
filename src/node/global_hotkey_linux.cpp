// The Linux side of the hotkey permissions. X11 lets the in-process key
// monitor watch every key without asking, so nothing needs granting there; a
// Wayland session lets no program watch keys pressed in another one, and no
// setting changes that. Linux has no settings pane for either, so the
// openers only log.

#include <fmt/format.h>

#include "node/global_hotkey.h"
#include "node/logger.h"
#include "platform/key_monitor.h"

namespace ivra::node::global_hotkey {
namespace {
void log(NodeToggle& nt, std::string_view message) { logger::log(nt, "global_hotkey", message); }
}  // namespace

std::pair<bool, bool> check_system_permissions(NodeToggle& nt) {
  const bool watchable = platform::global_keys_watchable();
  log(nt, fmt::format("sys_perms: acc=true input_mon={}", watchable));
  return {true, watchable};
}

void open_accessibility_settings(NodeToggle& nt) {
  log(nt, "Accessibility settings: none to open on Linux");
}

void open_input_monitoring_settings(NodeToggle& nt) {
  log(nt, "Input Monitoring settings: none to open on Linux");
}

}  // namespace ivra::node::global_hotkey
