#include <fmt/format.h>

#include "node/global_hotkey.h"
#include "platform/accessibility.h"

namespace ivra::node::global_hotkey {

std::pair<bool, bool> check_system_permissions(NodeToggle& nt) { return macos_check_system_permissions(nt); }
void open_accessibility_settings(NodeToggle& nt) { macos_open_accessibility_settings(nt); }
void open_input_monitoring_settings(NodeToggle& nt) { macos_open_input_monitoring_settings(nt); }

const MonitorWords& monitor_words() {
  static const MonitorWords words{
      .source = "NSEvent",
      .started = "NSEvent global monitor started (best-effort)",
      .failed = "NSEvent global monitor returned NULL",
      .other_front_prefix = "bundle_id mismatch (logged once): expected '*blackmagic*', got '",
      .unknown_field_once = false,
  };
  return words;
}

std::string unknown_field_line(int code) { return fmt::format("text_guard: no focused element (err={})", code); }

std::string startup_frontmost_text(const platform::FrontApp& front) {
  if (!front.bundle_id) return {};
  return fmt::format("startup: frontmost_bundle_id=\"{}\"", *front.bundle_id);
}

void start_helper(NodeToggle& nt) { spawn_hotkeyd(nt); }

std::string startup_permission_text() {
  return fmt::format("startup: accessibility_trusted={}", platform::accessibility().is_process_trusted());
}

}  // namespace ivra::node::global_hotkey
