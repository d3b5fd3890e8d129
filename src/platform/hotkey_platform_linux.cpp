// The Linux services behind global hotkeys: X11 raw key events through
// XInput2, the active window of the X11 desktop, and the /proc scan.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/accessibility.h"
#include "platform/frontmost_app.h"
#include "platform/key_monitor.h"
#include "platform/process_match.h"

namespace ivra::platform {

int mac_key_code_for_keysym(unsigned long keysym) {
  static constexpr int kLetters[26] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                                       45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
  static constexpr int kDigits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  static constexpr int kPadDigits[10] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
  if (keysym >= XK_a && keysym <= XK_z) return kLetters[keysym - XK_a];
  if (keysym >= XK_A && keysym <= XK_Z) return kLetters[keysym - XK_A];
  if (keysym >= XK_0 && keysym <= XK_9) return kDigits[keysym - XK_0];
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return kPadDigits[keysym - XK_KP_0];
  switch (keysym) {
    // The keypad's digit keys without Num Lock.
    case XK_KP_Insert: return 82;
    case XK_KP_End: return 83;
    case XK_KP_Down: return 84;
    case XK_KP_Next: return 85;
    case XK_KP_Left: return 86;
    case XK_KP_Begin: return 87;
    case XK_KP_Right: return 88;
    case XK_KP_Home: return 89;
    case XK_KP_Up: return 91;
    case XK_KP_Prior: return 92;
    case XK_Return: return 36;
    case XK_Tab: return 48;
    case XK_space: return 49;
    case XK_Escape: return 53;
    case XK_BackSpace: return 51;
    case XK_equal: return 24;
    case XK_minus: return 27;
    case XK_F1: return 122;
    case XK_F2: return 120;
    case XK_F3: return 99;
    case XK_F4: return 118;
    case XK_F5: return 96;
    case XK_F6: return 97;
    case XK_F7: return 98;
    case XK_F8: return 100;
    case XK_F9: return 101;
    case XK_F10: return 109;
    case XK_F11: return 103;
    case XK_F12: return 111;
    case XK_Left: return 123;
    case XK_Right: return 124;
    case XK_Down: return 125;
    case XK_Up: return 126;
    default: return -1;
  }
}

namespace {

bool is_keypad(unsigned long keysym) { return keysym >= XK_KP_Space && keysym <= XK_KP_9; }

// The modifier bit a key holds while it is down, or 0.
std::uint64_t modifier_bit(unsigned long keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return kFlagShift;
    case XK_Control_L:
    case XK_Control_R: return kFlagControl;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return kFlagOption;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Meta_L:
    case XK_Meta_R: return kFlagCommand;
    default: return 0;
  }
}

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
        if (const auto bit = modifier_bit(keysym); bit != 0) {
          held = press ? (held | bit) : (held & ~bit);
          continue;
        }
        if (keysym == XK_Caps_Lock) {
          if (press) locks ^= kFlagCapsLock;
          continue;
        }
        if (!press) continue;
        const int code = mac_key_code_for_keysym(keysym);
        if (code < 0) continue;
        handler(KeyEvent{.key_code = static_cast<std::uint16_t>(code),
                         .modifier_flags = held | locks | (is_keypad(keysym) ? kFlagNumericPad : 0)});
      }
    }).detach();
    return {};
  }
};

// The active window's class names the application; the window's process id
// comes from _NET_WM_PID. Resolve's window class is given Resolve's bundle
// identifier, so that the monitor knows it.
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

// The X11 desktop has no permission gate for watching keys and no portable
// way to ask another application for its focused field. The process counts as
// trusted, and the focused element is never known, so the typing guard lets
// every hotkey through rather than blocking hotkeys for good.
class LinuxAccessibility final : public Accessibility {
 public:
  bool is_process_trusted() override { return true; }
  std::expected<std::unique_ptr<AxElement>, int> focused_element(int) override {
    return std::unexpected(-25212);  // "no value", as macOS reports it
  }
};

}  // namespace

bool is_wayland_session(std::string_view session_type, std::string_view wayland_display) {
  if (!session_type.empty()) return session_type == "wayland";
  return !wayland_display.empty();
}

bool global_keys_watchable() {
  const auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string_view(text == nullptr ? "" : text);
  };
  return !is_wayland_session(value("XDG_SESSION_TYPE"), value("WAYLAND_DISPLAY"));
}

KeyMonitor& system_key_monitor() {
  static X11KeyMonitor monitor;
  return monitor;
}
FrontmostApp& system_frontmost_app() {
  static X11FrontmostApp app;
  return app;
}
Accessibility& system_accessibility() {
  static LinuxAccessibility ax;
  return ax;
}
ProcessMatcher& system_process_matcher() {
  static auto matcher = make_proc_process_matcher();
  return *matcher;
}

}  // namespace ivra::platform
