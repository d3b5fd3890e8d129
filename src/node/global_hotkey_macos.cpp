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
      .unknown_field_prefix = "text_guard: no focused element (err=",
  };
  return words;
}

std::string startup_permission_text() {
  return fmt::format("startup: accessibility_trusted={}", platform::accessibility().is_process_trusted());
}

}  // namespace ivra::node::global_hotkey
