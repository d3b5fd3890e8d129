#pragma once
// Global hotkeys: the master switch, the key monitor that turns key presses in
// Resolve into group hotkeys, the dispatch to the front-end, the hotkey helper
// process and the start-up that ties them together.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/event_sink.h"
#include "base/json.h"
#include "platform/accessibility.h"
#include "platform/frontmost_app.h"
#include "platform/key_monitor.h"

namespace ivra::node {
class NodeToggle;
}

// The hotkey master switch is NodeToggle::ENABLED, and the events go out
// through NodeToggle::APP_HANDLE.
namespace ivra::node::global_hotkey {

// Emits an event through APP_HANDLE when it is set; an emit error is ignored.
void emit_event(NodeToggle& nt, std::string_view event, const OrderedJson& payload);

// The stored master switch: "hotkey_enabled" reads as on unless its trimmed
// text is anything but "1"; a missing or unreadable file is on.
bool load_enabled();
// Writes "1" or "0"; failures are ignored.
void save_enabled(bool on);

// The helper's name and path in the data folder.
inline constexpr std::string_view kHotkeydName = "ivra-node-hotkeyd";
std::string hotkeyd_path();

// Modifier names of the flags in the order Cmd, Ctrl, Opt, Shift, joined by "+".
std::string build_mod_string(std::uint64_t flags);
// The key name of a macOS key code of the ANSI letters and digits (keypad
// digits named like the main block), or empty.
std::string_view key_name(std::uint16_t key_code);
// The key of a press: the name the monitor gave it, else its key code's.
std::string_view key_name(const platform::KeyEvent& event);

// The monitor's handler; nullptr stands for a nil event.
void on_global_key_down(NodeToggle& nt, const platform::KeyEvent* event);
// Registers the key monitor once; a refused registration is tried again on
// the next call.
void start_key_monitor(NodeToggle& nt);
// Sends "global-hotkey" (switch on) or "hotkey-muted" (switch off).
void dispatch_hotkey(NodeToggle& nt, const std::string& hotkey);
// The helper's route: map lookup, typing guard, dispatch; no frontmost test.
void dispatch_legacy_hotkey_with_guard(NodeToggle& nt, const std::string& hotkey);

// Whether the frontmost application's focused element is, or holds within
// two levels, a text input.
bool focused_is_text_input(NodeToggle& nt);
bool element_is_text(NodeToggle& nt, platform::AxElement& element, std::uint64_t depth);

// Stops any running helper and starts the one in the data folder.
void spawn_hotkeyd(NodeToggle& nt);
// What start-up and switching on do about the helper (platform variants):
// macOS restarts it with spawn_hotkeyd; Linux has no helper, since its key
// monitor runs in this process, and says so in the log once.
void start_helper(NodeToggle& nt);

// Start-up: keeps the event sink, loads the switch, logs, restarts the helper,
// starts the local control API and the key monitor. Never fails.
void start(NodeToggle& nt, EventSink* events);
// Switches the master switch; switching on re-arms the helper, the API and
// the monitor. Returns the argument.
bool set_enabled(NodeToggle& nt, bool enabled);

// The permissions of this platform (platform variants): [whether the typing
// guard may read other programs' fields, whether keys pressed in other
// programs reach the hotkeys], logged; and the openers of their settings.
std::pair<bool, bool> check_system_permissions(NodeToggle& nt);
void open_accessibility_settings(NodeToggle& nt);
void open_input_monitoring_settings(NodeToggle& nt);

// macOS: [accessibility trusted, helper running], and System Settings opened
// at its Privacy pane. Named apart so that the Linux build tests them too.
std::pair<bool, bool> macos_check_system_permissions(NodeToggle& nt);
void macos_open_accessibility_settings(NodeToggle& nt);
void macos_open_input_monitoring_settings(NodeToggle& nt);

// The log's words for the key monitor of this platform (platform variants):
// the name its reports go under, its start and failure, a press while another
// program is in front, a typing guard that cannot see the focused field, and
// the permission state at start-up.
struct MonitorWords {
  std::string source;
  std::string started;
  std::string failed;
  std::string other_front_prefix;  // followed by the program's name and "'"
  // Whether the guard's line about a field it cannot read is written once
  // per reason (a desktop that cannot tell says so once) or at every press.
  bool unknown_field_once = false;
};
const MonitorWords& monitor_words();
std::string startup_permission_text();
// The guard's line for a focused field it cannot read, given the
// accessibility error code (0 when no element came back without an error).
std::string unknown_field_line(int code);
// The start-up line naming the frontmost application, or empty.
std::string startup_frontmost_text(const platform::FrontApp& front);

// The command set_hotkey_enabled: switches, then emits
// "hotkey-enabled-changed" through the command's own sink.
bool set_hotkey_enabled(NodeToggle& nt, EventSink* events, bool enabled);

}  // namespace ivra::node::global_hotkey
