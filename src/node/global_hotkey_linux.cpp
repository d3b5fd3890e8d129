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
  log(nt, fmt::format("sys_perms: keys_in_other_windows={}", watchable));
  return {true, watchable};
}

void open_accessibility_settings(NodeToggle& nt) { log(nt, "key settings: this desktop has none to open"); }

void open_input_monitoring_settings(NodeToggle& nt) { log(nt, "key settings: this desktop has none to open"); }

const MonitorWords& monitor_words() {
  static const MonitorWords words{
      .source = "X11",
      .started = "X11 key monitor started (best-effort)",
      .failed = "X11 key monitor could not start",
      .other_front_prefix = "active window is not Resolve's (logged once): expected '*blackmagic*', got '",
      .unknown_field_prefix = "text_guard: the focused field cannot be read on this desktop (err=",
  };
  return words;
}

std::string startup_permission_text() {
  return fmt::format("startup: keys_in_other_windows={}", platform::global_keys_watchable());
}

}  // namespace ivra::node::global_hotkey
