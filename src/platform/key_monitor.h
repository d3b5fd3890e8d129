#pragma once
// A system-wide watch of key presses, delivered with macOS virtual key codes
// and macOS key-event modifier flags whatever the platform.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace ivra::platform {

// macOS key-event modifier bits.
inline constexpr std::uint64_t kFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagNumericPad = 0x200000;
inline constexpr std::uint64_t kFlagFunction = 0x800000;

struct KeyEvent {
  std::uint16_t key_code = 0;        // macOS virtual key code (ANSI layout)
  std::uint64_t modifier_flags = 0;  // macOS modifier bits
};

class KeyMonitor {
 public:
  virtual ~KeyMonitor() = default;
  // Registers a handler for every key-down anywhere on the desktop. Fails when
  // the system refuses the watch; the handler then never runs.
  virtual Result<void> start(std::function<void(const KeyEvent&)> handler) = 0;
};

// The monitor of this platform (Linux: X11 raw key events of the display in
// DISPLAY).
KeyMonitor& key_monitor();
// Test seam: nullptr restores the platform's monitor.
void set_key_monitor_for_testing(KeyMonitor* monitor);

// Linux: whether a key monitor can see the keys pressed in other programs'
// windows. X11 delivers them to any client without asking; a Wayland session
// gives them to the focused program alone.
bool global_keys_watchable();
// Whether the desktop session is a Wayland one (XDG_SESSION_TYPE, else
// WAYLAND_DISPLAY), given the two variables' values; empty when unset.
bool is_wayland_session(std::string_view session_type, std::string_view wayland_display);

// The macOS key code for an X11 keysym, or -1 when the key has none here.
int mac_key_code_for_keysym(unsigned long keysym);

}  // namespace ivra::platform
