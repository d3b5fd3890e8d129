// Resolve for macOS: the preset in the user's Library, the modifier bits as
// macOS's toolkit reports them (Command as its Control flag) and the
// standard shortcuts of Resolve and of macOS.

#include "node/hotkey.h"

namespace ivra::node::hotkey {
namespace {

constexpr Shortcut kResolveShortcuts[] = {
    {"Cmd+1", "Load Memory A"},   {"Cmd+2", "Load Memory B"},   {"Cmd+3", "Load Memory C"},
    {"Cmd+4", "Load Memory D"},   {"Cmd+5", "Load Memory E"},   {"Cmd+6", "Load Memory F"},
    {"Cmd+7", "Load Memory G"},   {"Cmd+8", "Load Memory H"},   {"Opt+1", "Save Memory A"},
    {"Opt+2", "Save Memory B"},   {"Opt+3", "Save Memory C"},   {"Opt+4", "Save Memory D"},
    {"Opt+5", "Save Memory E"},   {"Opt+6", "Save Memory F"},   {"Opt+7", "Save Memory G"},
    {"Opt+8", "Save Memory H"},   {"Cmd+D", "Disable/Enable Current Node"},
    {"Opt+D", "Disable/Enable All Nodes"},                      {"Shift+D", "Bypass All Grades"},
    {"Opt+P", "Add Parallel Node"},                             {"Opt+S", "Add Serial Node"},
    {"Cmd+S", "Save Project"},    {"Cmd+Z", "Undo"},            {"Cmd+Shift+Z", "Redo"},
    {"Cmd+C", "Copy"},            {"Cmd+V", "Paste"},           {"Opt+V", "Paste Attributes"},
    {"Cmd+A", "Select All"},      {"Cmd+Shift+A", "Deselect All"},
    {"Cmd+T", "Add Transition"},  {"Cmd+B", "Split Clip"},      {"Cmd+Shift+S", "Save Project As"},
    {"Cmd+Y", "Add Version"},     {"Cmd+F", "Find"},            {"Cmd+R", "Retime Controls"},
    {"Cmd+Shift+W", "Close All Windows"},                       {"Cmd+Opt+W", "Close Window"},
    {"Cmd+/", "Toggle Comment"},  {"Cmd+Opt+G", "Grab Still Frame"},
    {"Cmd+Opt+K", "Keyboard Customization"},                    {"Cmd+Home", "Reset Grades"},
    {"Cmd+I", "Import Media"},    {"Cmd+E", "Export Project"},  {"Cmd+N", "New Bin"},
    {"Cmd+Shift+N", "New Timeline"},                            {"Cmd+Q", "Quit DaVinci Resolve"},
    {"Cmd+M", "Add Marker"},      {"Opt+M", "Add and Modify Marker"},
    {"Shift+M", "Go to Next Marker"},                           {"Shift+6", "Color Workspace"},
    {"Shift+2", "Media Workspace"},                             {"Shift+4", "Edit Workspace"},
    {"F9", "Insert Edit"},        {"F10", "Overwrite Edit"},    {"F11", "Replace Edit"},
    {"F12", "Place On Top Edit"}, {"D", "Enable/Disable Clip"}, {"M", "Add Marker"},
};
static_assert(std::size(kResolveShortcuts) == 58);

constexpr Shortcut kMacosShortcuts[] = {
    {"Cmd+Shift+3", "macOS: Save screenshot to desktop"},
    {"Cmd+Shift+4", "macOS: Save screenshot as selection"},
    {"Cmd+Shift+5", "macOS: Screenshot / screen recording toolbar"},
    {"Cmd+Shift+6", "macOS: Touch Bar screenshot"},
    {"Cmd+Space", "macOS: Spotlight search"},
    {"Cmd+Tab", "macOS: Switch app"},
    {"Cmd+Opt+Esc", "macOS: Force Quit"},
    {"Opt+Shift+VolumeUp", "macOS: Fine volume up"},
    {"Opt+Shift+VolumeDown", "macOS: Fine volume down"},
    {"Opt+Shift+BrightnessUp", "macOS: Fine brightness up"},
    {"Opt+Shift+BrightnessDown", "macOS: Fine brightness down"},
};

constexpr std::pair<std::uint32_t, std::string_view> kModifierBits[] = {
    {0x400, "Cmd"}, {0x1000, "Ctrl"}, {0x800, "Opt"}, {0x200, "Shift"}};

}  // namespace

std::string_view preset_path_in_home() {
  return "Library/Preferences/Blackmagic Design/DaVinci Resolve/keyboard.preset.xml";
}
std::span<const std::pair<std::uint32_t, std::string_view>> preset_modifier_bits() { return kModifierBits; }
std::span<const Shortcut> resolve_shortcut_table() { return kResolveShortcuts; }
std::span<const Shortcut> system_shortcut_table() { return kMacosShortcuts; }
// Resolve's preset, once read, answers alone for the keys it names.
std::span<const Shortcut> system_rows_beside_preset() { return {}; }

}  // namespace ivra::node::hotkey
