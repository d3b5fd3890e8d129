#pragma once
// The events the program sends to its pages, by name, with the records of
// their payloads. The emitters and the build's generator of the page's
// declarations both take them from here, so the page hears of the same names
// and shapes that the program sends.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_record.h"

namespace ivra::program_events {

// A group switched on or off through the local control API.
struct GroupChanged {
  bool enabled = false;
  std::string id;
};
constexpr auto json_description(std::type_identity<GroupChanged>) {
  return json_record("GroupChanged", json_member("enabled", &GroupChanged::enabled),
                     json_member("id", &GroupChanged::id));
}

// Where files dragged over a window are, in the window's CSS pixels.
struct DragPosition {
  int x = 0;
  int y = 0;
};
constexpr auto json_description(std::type_identity<DragPosition>) {
  return json_record("DragPosition", json_member("x", &DragPosition::x), json_member("y", &DragPosition::y));
}

// Files dragged from the desktop over a window.
struct FileDrag {
  std::vector<std::string> paths;
  DragPosition position;
};
constexpr auto json_description(std::type_identity<FileDrag>) {
  return json_record("FileDrag", json_member("paths", &FileDrag::paths), json_member("position", &FileDrag::position));
}

// The hotkey text of a group's hotkey that was pressed.
inline constexpr std::string_view kGlobalHotkey = "global-hotkey";
// The hotkey text of a press that was ignored while hotkeys are off.
inline constexpr std::string_view kHotkeyMuted = "hotkey-muted";
// Whether hotkeys are on, after a switch.
inline constexpr std::string_view kHotkeyEnabledChanged = "hotkey-enabled-changed";
// A GroupChanged.
inline constexpr std::string_view kGroupsChanged = "groups-changed";
// A FileDrag each, sent to the window the files are over.
inline constexpr std::string_view kDragEnter = "ivra://drag-enter";
inline constexpr std::string_view kDragOver = "ivra://drag-over";
inline constexpr std::string_view kDragDrop = "ivra://drag-drop";
inline constexpr std::string_view kDragLeave = "ivra://drag-leave";

}  // namespace ivra::program_events
