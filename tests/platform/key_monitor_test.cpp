#include "platform/key_monitor.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Last, so that its macros reach no other header.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace ivra::testing {
namespace {

using platform::KeyEvent;

// The key name a hotkey string has for a key event's code, as the page makes
// it: the code less a leading "Key", "Digit" or "Numpad".
std::string page_key_name(std::string_view code) {
  for (const std::string_view prefix : {"Key", "Digit", "Numpad"}) {
    if (code.size() > prefix.size() && code.starts_with(prefix)) return std::string(code.substr(prefix.size()));
  }
  return std::string(code);
}

// Every code the page can record on a PC keyboard, with the key's evdev code:
// the monitor must name each key as the page does, whatever the layout.
TEST(KeyMonitor, NamesEveryRecordableKeyByItsPositionAsThePageDoes) {
  const std::pair<unsigned, std::string_view> recordable[] = {
      {KEY_A, "KeyA"}, {KEY_B, "KeyB"}, {KEY_C, "KeyC"}, {KEY_D, "KeyD"}, {KEY_E, "KeyE"}, {KEY_F, "KeyF"},
      {KEY_G, "KeyG"}, {KEY_H, "KeyH"}, {KEY_I, "KeyI"}, {KEY_J, "KeyJ"}, {KEY_K, "KeyK"}, {KEY_L, "KeyL"},
      {KEY_M, "KeyM"}, {KEY_N, "KeyN"}, {KEY_O, "KeyO"}, {KEY_P, "KeyP"}, {KEY_Q, "KeyQ"}, {KEY_R, "KeyR"},
      {KEY_S, "KeyS"}, {KEY_T, "KeyT"}, {KEY_U, "KeyU"}, {KEY_V, "KeyV"}, {KEY_W, "KeyW"}, {KEY_X, "KeyX"},
      {KEY_Y, "KeyY"}, {KEY_Z, "KeyZ"},
      {KEY_0, "Digit0"}, {KEY_1, "Digit1"}, {KEY_2, "Digit2"}, {KEY_3, "Digit3"}, {KEY_4, "Digit4"},
      {KEY_5, "Digit5"}, {KEY_6, "Digit6"}, {KEY_7, "Digit7"}, {KEY_8, "Digit8"}, {KEY_9, "Digit9"},
      {KEY_F1, "F1"}, {KEY_F2, "F2"}, {KEY_F3, "F3"}, {KEY_F4, "F4"}, {KEY_F5, "F5"}, {KEY_F6, "F6"},
      {KEY_F7, "F7"}, {KEY_F8, "F8"}, {KEY_F9, "F9"}, {KEY_F10, "F10"}, {KEY_F11, "F11"}, {KEY_F12, "F12"},
      {KEY_F13, "F13"}, {KEY_F14, "F14"}, {KEY_F15, "F15"}, {KEY_F16, "F16"}, {KEY_F17, "F17"}, {KEY_F18, "F18"},
      {KEY_F19, "F19"}, {KEY_F20, "F20"}, {KEY_F21, "F21"}, {KEY_F22, "F22"}, {KEY_F23, "F23"}, {KEY_F24, "F24"},
      {KEY_ESC, "Escape"}, {KEY_TAB, "Tab"}, {KEY_SPACE, "Space"}, {KEY_ENTER, "Enter"},
      {KEY_BACKSPACE, "Backspace"}, {KEY_MINUS, "Minus"}, {KEY_EQUAL, "Equal"},
      {KEY_LEFTBRACE, "BracketLeft"}, {KEY_RIGHTBRACE, "BracketRight"}, {KEY_BACKSLASH, "Backslash"},
      {KEY_SEMICOLON, "Semicolon"}, {KEY_APOSTROPHE, "Quote"}, {KEY_GRAVE, "Backquote"}, {KEY_COMMA, "Comma"},
      {KEY_DOT, "Period"}, {KEY_SLASH, "Slash"}, {KEY_102ND, "IntlBackslash"}, {KEY_RO, "IntlRo"},
      {KEY_YEN, "IntlYen"},
      {KEY_UP, "ArrowUp"}, {KEY_DOWN, "ArrowDown"}, {KEY_LEFT, "ArrowLeft"}, {KEY_RIGHT, "ArrowRight"},
      {KEY_INSERT, "Insert"}, {KEY_DELETE, "Delete"}, {KEY_HOME, "Home"}, {KEY_END, "End"},
      {KEY_PAGEUP, "PageUp"}, {KEY_PAGEDOWN, "PageDown"}, {KEY_SYSRQ, "PrintScreen"},
      {KEY_SCROLLLOCK, "ScrollLock"}, {KEY_PAUSE, "Pause"}, {KEY_COMPOSE, "ContextMenu"}, {KEY_NUMLOCK, "NumLock"},
      {KEY_KP0, "Numpad0"}, {KEY_KP1, "Numpad1"}, {KEY_KP2, "Numpad2"}, {KEY_KP3, "Numpad3"},
      {KEY_KP4, "Numpad4"}, {KEY_KP5, "Numpad5"}, {KEY_KP6, "Numpad6"}, {KEY_KP7, "Numpad7"},
      {KEY_KP8, "Numpad8"}, {KEY_KP9, "Numpad9"}, {KEY_KPPLUS, "NumpadAdd"}, {KEY_KPMINUS, "NumpadSubtract"},
      {KEY_KPASTERISK, "NumpadMultiply"}, {KEY_KPSLASH, "NumpadDivide"}, {KEY_KPDOT, "NumpadDecimal"},
      {KEY_KPENTER, "NumpadEnter"}, {KEY_KPEQUAL, "NumpadEqual"}, {KEY_KPCOMMA, "NumpadComma"},
  };
  for (const auto& [evdev, code] : recordable) {
    EXPECT_EQ(platform::key_name_for_evdev_code(evdev), page_key_name(code)) << code;
  }
  // Modifiers and locks give no name of their own; nor does a key the page
  // cannot record.
  for (const unsigned evdev : std::initializer_list<unsigned>{KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_RIGHTALT,
                               KEY_LEFTMETA, KEY_RIGHTMETA, KEY_CAPSLOCK, KEY_MUTE, 0, 1000}) {
    EXPECT_EQ(platform::key_name_for_evdev_code(evdev), "") << evdev;
  }
}

// An X server of the test's own, so that its keyboard layout can change
// without touching the display other tests use. Empty when Xvfb cannot start.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd wait{.fd = fds[0], .events = POLLIN, .revents = 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&wait, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }
  // Runs a command of the X tools against this display.
  bool run(const std::string& command) const { return std::system(("DISPLAY=" + name_ + " " + command).c_str()) == 0; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Presses keys with xdotool on a display of the test's own, where no other
// test's keys or layout can come between, and watches them arrive.
TEST(KeyMonitor, ReportsKeysPressedOnTheDisplay) {
  PrivateDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb to run a display of this test's own";
  ::XSetIOErrorHandler([](Display*) -> int {
    for (;;) ::pause();
  });
  std::mutex mutex;
  std::vector<KeyEvent> events;
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved != nullptr ? saved : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const auto started = platform::key_monitor().start([&](const KeyEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  if (saved != nullptr) {
    ::setenv("DISPLAY", saved_display.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(display.run("xdotool key ctrl+shift+k KP_Next 3 super+alt+a F1 space minus Up"));
  // The presses must come in order, with their modifiers.
  const std::vector<KeyEvent> expected = {
      {.modifier_flags = platform::kFlagControl | platform::kFlagShift, .key_name = "K"},
      {.modifier_flags = platform::kFlagNumericPad, .key_name = "3"},
      {.modifier_flags = 0, .key_name = "3"},
      {.modifier_flags = platform::kFlagCommand | platform::kFlagOption, .key_name = "A"},
      {.modifier_flags = 0, .key_name = "F1"},
      {.modifier_flags = 0, .key_name = "Space"},
      {.modifier_flags = 0, .key_name = "Minus"},
      {.modifier_flags = 0, .key_name = "ArrowUp"},
  };
  const auto matched = [&] {
    std::lock_guard lock(mutex);
    std::size_t next = 0;
    for (const auto& event : events) {
      if (next < expected.size() && event.key_name == expected[next].key_name &&
          (event.modifier_flags & ~platform::kFlagCapsLock) == expected[next].modifier_flags) {
        ++next;
      }
    }
    return next;
  };
  for (int i = 0; i < 100 && matched() < expected.size(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(matched(), expected.size());
}

// The same key positions on US, French AZERTY and German QWERTZ layouts:
// xdotool presses the key that types a character in the current layout, and
// the monitor names the key's place, not the character.
TEST(KeyMonitor, NamesKeysByPlaceOnEveryLayout) {
  PrivateDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb to run a display of this test's own";
  // The monitor's connection outlives the server; when the server ends, its
  // thread waits here instead of ending the process.
  ::XSetIOErrorHandler([](Display*) -> int {
    for (;;) ::pause();
  });
  std::mutex mutex;
  std::vector<std::string> names;
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved != nullptr ? saved : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const auto started = platform::key_monitor().start([&](const KeyEvent& event) {
    std::lock_guard lock(mutex);
    names.emplace_back(event.key_name);
  });
  if (saved != nullptr) {
    ::setenv("DISPLAY", saved_display.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_TRUE(started) << started.error();

  struct Layout {
    const char* name;
    const char* keys;  // xdotool's keysyms, typed in this layout
    std::vector<std::string> expected;
  };
  const Layout layouts[] = {
      {"us", "1 z y q a minus F1 space", {"1", "Z", "Y", "Q", "A", "Minus", "F1", "Space"}},
      {"fr", "ampersand w z a q parenright F1 space", {"1", "Z", "W", "Q", "A", "Minus", "F1", "Space"}},
      {"de", "1 y z q a ssharp F1 space", {"1", "Z", "Y", "Q", "A", "Minus", "F1", "Space"}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    if (!display.run(std::string("setxkbmap ") + layout.name)) GTEST_SKIP() << "the server cannot load " << layout.name;
    {
      std::lock_guard lock(mutex);
      names.clear();
    }
    ASSERT_TRUE(display.run(std::string("xdotool key ") + layout.keys));
    const auto complete = [&] {
      std::lock_guard lock(mutex);
      return names.size() >= layout.expected.size();
    };
    for (int i = 0; i < 200 && !complete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::lock_guard lock(mutex);
    EXPECT_EQ(names, layout.expected);
  }
}

// AltGr chooses which character a key types and is no hotkey modifier: on
// the German and French layouts a character typed with AltGr comes as its
// key alone, while Alt still counts as Alt.
TEST(KeyMonitor, AltGrIsNoAltOnGermanAndFrenchLayouts) {
  PrivateDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb to run a display of this test's own";
  ::XSetIOErrorHandler([](Display*) -> int {
    for (;;) ::pause();
  });
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint64_t>> presses;
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved != nullptr ? saved : "";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const auto started = platform::key_monitor().start([&](const KeyEvent& event) {
    std::lock_guard lock(mutex);
    presses.emplace_back(std::string(event.key_name), event.modifier_flags & ~platform::kFlagCapsLock);
  });
  if (saved != nullptr) {
    ::setenv("DISPLAY", saved_display.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_TRUE(started) << started.error();

  using platform::kFlagOption;
  struct Layout {
    const char* name;
    const char* keys;
    std::vector<std::pair<std::string, std::uint64_t>> expected;
  };
  const Layout layouts[] = {
      // "{" "[" "@" "\\" "€" with AltGr; then Alt with 7 and Q.
      {"de", "braceleft bracketleft at backslash EuroSign alt+7 alt+q",
       {{"7", 0}, {"8", 0}, {"Q", 0}, {"Minus", 0}, {"E", 0}, {"7", kFlagOption}, {"Q", kFlagOption}}},
      // "#" "{" "[" "@" with AltGr; then Alt with the key left of 2.
      {"fr", "numbersign braceleft bracketleft at alt+ampersand",
       {{"3", 0}, {"4", 0}, {"5", 0}, {"0", 0}, {"1", kFlagOption}}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    if (!display.run(std::string("setxkbmap ") + layout.name)) GTEST_SKIP() << "the server cannot load " << layout.name;
    {
      std::lock_guard lock(mutex);
      presses.clear();
    }
    ASSERT_TRUE(display.run(std::string("xdotool key ") + layout.keys));
    const auto complete = [&] {
      std::lock_guard lock(mutex);
      return presses.size() >= layout.expected.size();
    };
    for (int i = 0; i < 200 && !complete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::lock_guard lock(mutex);
    EXPECT_EQ(presses, layout.expected);
  }
  // The keysyms themselves: AltGr and Mode_switch hold nothing, Alt holds Alt.
  EXPECT_EQ(platform::modifier_bit_for_keysym(0xfe03), 0u);  // ISO_Level3_Shift
  EXPECT_EQ(platform::modifier_bit_for_keysym(0xff7e), 0u);  // Mode_switch
  EXPECT_EQ(platform::modifier_bit_for_keysym(0xffe9), kFlagOption);  // Alt_L
  EXPECT_EQ(platform::modifier_bit_for_keysym(0xffea), kFlagOption);  // Alt_R
}

}  // namespace
}  // namespace ivra::testing
