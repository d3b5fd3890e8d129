#pragma once
// A system-wide watch of key presses, delivered with macOS key-event modifier
// flags whatever the platform, and with macOS virtual key codes or, where the
// platform names the key's position itself, that name.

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
  // The physical key as hotkey strings name it ("A", "1", "F1", "Space",
  // "ArrowUp", "Minus"); where it is set it names the key, not key_code.
  std::string_view key_name;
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
// gives them to the focused program alone, except that its X server
// (XWayland) still hands raw key events to an X client while an X window,
// such as Resolve's, has the focus.
bool global_keys_watchable();
// The same, given whether the session is a Wayland one and whether this
// process's key monitor opened an X display and is selecting its raw keys.
bool global_keys_watchable(bool wayland_session, bool monitor_listening);
// Linux: whether the X11 key monitor of this process opened an X display and
// selected its raw key events.
bool key_monitor_listening();
// Whether the desktop session is a Wayland one (XDG_SESSION_TYPE, else
// WAYLAND_DISPLAY), given the two variables' values; empty when unset.
bool is_wayland_session(std::string_view session_type, std::string_view wayland_display);

// Linux: the name of the key at a position, given by its evdev key code (the
// X key code less 8), as the page names a key from the event's code: a
// letter, a digit (the keypad's too), "F1", "Space", "Enter", "ArrowUp",
// "Minus", "Add" and so on. Empty for a modifier and for keys the page does
// not record.
std::string_view key_name_for_evdev_code(unsigned code);

// Linux: the modifier bit that a key of this X keysym holds while it is down,
// or 0 (AltGr among them: it is no hotkey modifier).
std::uint64_t modifier_bit_for_keysym(unsigned long keysym);

}  // namespace ivra::platform
