#include "platform/key_monitor.h"

#include <linux/input-event-codes.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Presses keys on the X display with xdotool and watches them arrive.
TEST(KeyMonitor, ReportsKeysPressedOnTheDisplay) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  std::mutex mutex;
  std::vector<KeyEvent> events;
  ASSERT_TRUE(platform::key_monitor().start([&](const KeyEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }));
  ASSERT_EQ(std::system("xdotool key ctrl+shift+k KP_Next 3 super+alt+a F1 space minus Up"), 0);
  // Other tests may press keys on the same display meanwhile: the presses
  // must come in order, with their modifiers, among whatever else arrives.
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

}  // namespace
}  // namespace ivra::testing
