// The Linux services behind global hotkeys: X11 raw key events through
// XInput2, the active window of the X11 desktop, and the /proc scan.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/frontmost_app.h"
#include "platform/key_monitor.h"
#include "platform/process_match.h"

namespace ivra::platform {

namespace {

struct PositionName {
  unsigned code;
  std::string_view name;
};

// Every key position of a PC keyboard that the page records, by its evdev
// code; the names are the page's (its key code less "Key", "Digit" or
// "Numpad"), so a hotkey means the same key whatever the layout types there.
constexpr PositionName kPositionNames[] = {
    {KEY_A, "A"}, {KEY_B, "B"}, {KEY_C, "C"}, {KEY_D, "D"}, {KEY_E, "E"}, {KEY_F, "F"}, {KEY_G, "G"},
    {KEY_H, "H"}, {KEY_I, "I"}, {KEY_J, "J"}, {KEY_K, "K"}, {KEY_L, "L"}, {KEY_M, "M"}, {KEY_N, "N"},
    {KEY_O, "O"}, {KEY_P, "P"}, {KEY_Q, "Q"}, {KEY_R, "R"}, {KEY_S, "S"}, {KEY_T, "T"}, {KEY_U, "U"},
    {KEY_V, "V"}, {KEY_W, "W"}, {KEY_X, "X"}, {KEY_Y, "Y"}, {KEY_Z, "Z"},
    {KEY_1, "1"}, {KEY_2, "2"}, {KEY_3, "3"}, {KEY_4, "4"}, {KEY_5, "5"},
    {KEY_6, "6"}, {KEY_7, "7"}, {KEY_8, "8"}, {KEY_9, "9"}, {KEY_0, "0"},
    {KEY_F1, "F1"}, {KEY_F2, "F2"}, {KEY_F3, "F3"}, {KEY_F4, "F4"}, {KEY_F5, "F5"}, {KEY_F6, "F6"},
    {KEY_F7, "F7"}, {KEY_F8, "F8"}, {KEY_F9, "F9"}, {KEY_F10, "F10"}, {KEY_F11, "F11"}, {KEY_F12, "F12"},
    {KEY_F13, "F13"}, {KEY_F14, "F14"}, {KEY_F15, "F15"}, {KEY_F16, "F16"}, {KEY_F17, "F17"}, {KEY_F18, "F18"},
    {KEY_F19, "F19"}, {KEY_F20, "F20"}, {KEY_F21, "F21"}, {KEY_F22, "F22"}, {KEY_F23, "F23"}, {KEY_F24, "F24"},
    {KEY_ESC, "Escape"}, {KEY_TAB, "Tab"}, {KEY_SPACE, "Space"}, {KEY_ENTER, "Enter"},
    {KEY_BACKSPACE, "Backspace"}, {KEY_MINUS, "Minus"}, {KEY_EQUAL, "Equal"},
    {KEY_LEFTBRACE, "BracketLeft"}, {KEY_RIGHTBRACE, "BracketRight"}, {KEY_BACKSLASH, "Backslash"},
    {KEY_SEMICOLON, "Semicolon"}, {KEY_APOSTROPHE, "Quote"}, {KEY_GRAVE, "Backquote"},
    {KEY_COMMA, "Comma"}, {KEY_DOT, "Period"}, {KEY_SLASH, "Slash"}, {KEY_102ND, "IntlBackslash"},
    {KEY_RO, "IntlRo"}, {KEY_YEN, "IntlYen"},
    {KEY_UP, "ArrowUp"}, {KEY_DOWN, "ArrowDown"}, {KEY_LEFT, "ArrowLeft"}, {KEY_RIGHT, "ArrowRight"},
    {KEY_INSERT, "Insert"}, {KEY_DELETE, "Delete"}, {KEY_HOME, "Home"}, {KEY_END, "End"},
    {KEY_PAGEUP, "PageUp"}, {KEY_PAGEDOWN, "PageDown"},
    {KEY_SYSRQ, "PrintScreen"}, {KEY_SCROLLLOCK, "ScrollLock"}, {KEY_PAUSE, "Pause"},
    {KEY_COMPOSE, "ContextMenu"}, {KEY_NUMLOCK, "NumLock"},
    {KEY_KP0, "0"}, {KEY_KP1, "1"}, {KEY_KP2, "2"}, {KEY_KP3, "3"}, {KEY_KP4, "4"},
    {KEY_KP5, "5"}, {KEY_KP6, "6"}, {KEY_KP7, "7"}, {KEY_KP8, "8"}, {KEY_KP9, "9"},
    {KEY_KPPLUS, "Add"}, {KEY_KPMINUS, "Subtract"}, {KEY_KPASTERISK, "Multiply"}, {KEY_KPSLASH, "Divide"},
    {KEY_KPDOT, "Decimal"}, {KEY_KPENTER, "Enter"}, {KEY_KPEQUAL, "Equal"}, {KEY_KPCOMMA, "Comma"},
};

}  // namespace

std::string_view key_name_for_evdev_code(unsigned code) {
  for (const auto& entry : kPositionNames) {
    if (entry.code == code) return entry.name;
  }
  return {};
}

namespace {

std::atomic<bool> g_listening{false};

bool is_keypad(unsigned long keysym) { return keysym >= XK_KP_Space && keysym <= XK_KP_9; }

}  // namespace

// AltGr (ISO_Level3_Shift, or Mode_switch on older maps) chooses the
// character a key types, as Shift does for capitals, and the page records no
// Alt for it: a key pressed with AltGr is the key alone.
std::uint64_t modifier_bit_for_keysym(unsigned long keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return kFlagShift;
    case XK_Control_L:
    case XK_Control_R: return kFlagControl;
    case XK_Alt_L:
    case XK_Alt_R: return kFlagOption;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Meta_L:
    case XK_Meta_R: return kFlagCommand;
    default: return 0;
  }
}

namespace {

// Watches raw key events on the root window, which X11 delivers whichever
// window has the focus. Modifier state is kept from the raw events
// themselves, so it matches the order in which keys went down.
class X11KeyMonitor final : public KeyMonitor {
 public:
  Result<void> start(std::function<void(const KeyEvent&)> handler) override {
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the X display");
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    if (!::XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        ::XIQueryVersion(display, &major, &minor) != Success) {
      ::XCloseDisplay(display);
      return fail("the X server has no XInput 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{.deviceid = XIAllMasterDevices, .mask_len = sizeof bits, .mask = bits};
    ::XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    ::XSync(display, False);
    XkbStateRec state{};
    std::uint64_t locks = 0;
    if (::XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask)) locks = kFlagCapsLock;
    g_listening.store(true, std::memory_order_relaxed);
    std::thread([display, opcode, locks, handler = std::move(handler)]() mutable {
      std::uint64_t held = 0;
      for (;;) {
        XEvent ev;
        ::XNextEvent(display, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode || !::XGetEventData(display, cookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const bool press = cookie->evtype == XI_RawKeyPress;
        const auto keysym = ::XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
        ::XFreeEventData(display, cookie);
        if (const auto bit = modifier_bit_for_keysym(keysym); bit != 0) {
          held = press ? (held | bit) : (held & ~bit);
          continue;
        }
        if (keysym == XK_Caps_Lock) {
          if (press) locks ^= kFlagCapsLock;
          continue;
        }
        if (!press) continue;
        // The key is named by its position, as the page names it, not by
        // what the layout types there; X key codes are evdev codes plus 8.
        const int position = raw->detail - 8;
        const std::string_view name = position > 0 ? key_name_for_evdev_code(static_cast<unsigned>(position)) : "";
        if (name.empty()) continue;
        handler(KeyEvent{.modifier_flags = held | locks | (is_keypad(keysym) ? kFlagNumericPad : 0), .key_name = name});
      }
    }).detach();
    return {};
  }
};

// The active window's class names the application; the window's process id
// comes from _NET_WM_PID. A window of Resolve's class is given Resolve's
// identifier too, which is how the monitor knows Resolve on every platform.
class X11FrontmostApp final : public FrontmostApp {
 public:
  std::optional<FrontApp> frontmost() override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) display_ = ::XOpenDisplay(nullptr);
    if (display_ == nullptr) return std::nullopt;
    const auto window = window_property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    FrontApp app;
    XClassHint hint{};
    if (::XGetClassHint(display_, static_cast<Window>(*window), &hint) != 0) {
      std::string name = hint.res_class != nullptr ? hint.res_class : "";
      if (hint.res_name) ::XFree(hint.res_name);
      if (hint.res_class) ::XFree(hint.res_class);
      app.bundle_id = ascii_lowered(name) == "resolve" ? "com.blackmagic-design.DaVinciResolve" : name;
      app.window_class = std::move(name);
    }
    if (const auto pid = window_property(static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL)) {
      app.pid = static_cast<int>(*pid);
    }
    return app;
  }

 private:
  std::optional<unsigned long> window_property(Window window, const char* name, Atom type) {
    const Atom atom = ::XInternAtom(display_, name, True);
    if (atom == None) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (::XGetWindowProperty(display_, window, atom, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    ::XFree(data);
    return value;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace

bool is_wayland_session(std::string_view session_type, std::string_view wayland_display) {
  if (!session_type.empty()) return session_type == "wayland";
  return !wayland_display.empty();
}

bool global_keys_watchable(bool wayland_session, bool monitor_listening) {
  return !wayland_session || monitor_listening;
}

bool key_monitor_listening() { return g_listening.load(std::memory_order_relaxed); }

bool global_keys_watchable() {
  const auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string_view(text == nullptr ? "" : text);
  };
  return global_keys_watchable(is_wayland_session(value("XDG_SESSION_TYPE"), value("WAYLAND_DISPLAY")),
                               key_monitor_listening());
}

KeyMonitor& system_key_monitor() {
  static X11KeyMonitor monitor;
  return monitor;
}
FrontmostApp& system_frontmost_app() {
  static X11FrontmostApp app;
  return app;
}
ProcessMatcher& system_process_matcher() {
  static auto matcher = make_proc_process_matcher();
  return *matcher;
}

}  // namespace ivra::platform
