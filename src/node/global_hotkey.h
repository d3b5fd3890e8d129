#pragma once
// Global hotkeys: the master switch, the key monitor that turns key presses in
// Resolve into group hotkeys, the dispatch to the front-end, the hotkey helper
// process and the start-up that ties them together.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/event_sink.h"
#include "base/json.h"
#include "platform/accessibility.h"
#include "platform/key_monitor.h"

namespace ivra::node::global_hotkey {

// The hotkey master switch; on when the process starts.
extern std::atomic<bool> ENABLED;

// Where the application's events go, set once by start; events go out
// through it and none is sent while it is empty.
class EventSinkCell {
 public:
  // Keeps the sink unless one is already held.
  void set(EventSink* events);
  EventSink* get() const { return sink_.load(std::memory_order_acquire); }
  void reset_for_testing() { sink_.store(nullptr, std::memory_order_release); }

 private:
  std::atomic<EventSink*> sink_{nullptr};
};
extern EventSinkCell APP_HANDLE;

// Emits an event through APP_HANDLE when it is set; an emit error is ignored.
void emit_event(std::string_view event, const OrderedJson& payload);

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

// The monitor's handler; nullptr stands for a nil event.
void on_global_key_down(const platform::KeyEvent* event);
// Registers the key monitor once; a refused registration is tried again on
// the next call.
void start_key_monitor();
// Sends "global-hotkey" (switch on) or "hotkey-muted" (switch off).
void dispatch_hotkey(const std::string& hotkey);
// The helper's route: map lookup, typing guard, dispatch; no frontmost test.
void dispatch_legacy_hotkey_with_guard(const std::string& hotkey);

// Whether the frontmost application's focused element is, or holds within
// two levels, a text input.
bool focused_is_text_input();
bool element_is_text(platform::AxElement& element, std::uint64_t depth);

// Stops any running helper and starts the one in the data folder.
void spawn_hotkeyd();

// Start-up: keeps the event sink, loads the switch, logs, restarts the helper,
// starts the local control API and the key monitor. Never fails.
void start(EventSink* events);
// Switches the master switch; switching on re-arms the helper, the API and
// the monitor. Returns the argument.
bool set_enabled(bool enabled);

// [accessibility trusted, helper running], logged.
std::pair<bool, bool> check_system_permissions();
void open_accessibility_settings();
void open_input_monitoring_settings();

// Test seam: the switch, the event sink, the counters and the monitor slot as at
// process start.
void reset_for_testing();

// The command set_hotkey_enabled: switches, then emits
// "hotkey-enabled-changed" through the command's own sink.
bool set_hotkey_enabled(EventSink* events, bool enabled);

}  // namespace ivra::node::global_hotkey
