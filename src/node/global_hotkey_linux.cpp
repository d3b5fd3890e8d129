// The Linux side of the hotkey permissions. X11 lets the in-process key
// monitor watch every key without asking, so nothing needs granting there; a
// Wayland session lets no program watch keys pressed in another one, and no
// setting changes that. Linux has no settings pane for either, so the
// openers only log.

#include <fmt/format.h>

#include "node/global_hotkey.h"
#include "node/logger.h"
#include "node/service.h"
#include "platform/accessibility.h"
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
      .unknown_field_once = true,
  };
  return words;
}

std::string unknown_field_line(int code) {
  std::string reason(platform::ax_unreadable_text(code));
  if (reason.empty()) reason = code == 0 ? "no focused element came back" : fmt::format("reason {}", code);
  return fmt::format(
      "text_guard: Resolve's focused field cannot be read ({}); one-key hotkeys also fire while typing in Resolve "
      "(logged once)",
      reason);
}

std::string startup_frontmost_text(const platform::FrontApp& front) {
  if (!front.window_class) return {};
  return fmt::format("startup: frontmost_window_class=\"{}\"", *front.window_class);
}

// Keys pressed in Resolve reach this process's own key monitor; the helper
// program of macOS is neither started nor looked for.
void start_helper(NodeToggle& nt) {
  if (nt.LOGGED_KEY_SOURCE_ONCE.exchange(true, std::memory_order_relaxed)) return;
  log(nt, "hotkeys: keys pressed in Resolve are heard by the X11 key monitor of this program; no helper runs");
}

std::string startup_permission_text() {
  return fmt::format("startup: keys_in_other_windows={}", platform::global_keys_watchable());
}

}  // namespace ivra::node::global_hotkey
