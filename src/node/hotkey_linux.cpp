// Resolve for Linux: the preset in its per-user configuration folder, the
// modifier bits with their meaning on Linux (the toolkit's Control flag is the
// Ctrl key, its Meta flag the Super key, which hotkey strings call "Cmd"),
// Resolve's standard shortcuts with Ctrl where macOS has Command, and a few
// shortcuts that Linux desktops keep for themselves.

#include "node/hotkey.h"

namespace ivra::node::hotkey {
namespace {

constexpr Shortcut kResolveShortcuts[] = {
    {"Ctrl+1", "Load Memory A"},   {"Ctrl+2", "Load Memory B"},   {"Ctrl+3", "Load Memory C"},
    {"Ctrl+4", "Load Memory D"},   {"Ctrl+5", "Load Memory E"},   {"Ctrl+6", "Load Memory F"},
    {"Ctrl+7", "Load Memory G"},   {"Ctrl+8", "Load Memory H"},   {"Opt+1", "Save Memory A"},
    {"Opt+2", "Save Memory B"},   {"Opt+3", "Save Memory C"},   {"Opt+4", "Save Memory D"},
    {"Opt+5", "Save Memory E"},   {"Opt+6", "Save Memory F"},   {"Opt+7", "Save Memory G"},
    {"Opt+8", "Save Memory H"},   {"Ctrl+D", "Disable/Enable Current Node"},
    {"Opt+D", "Disable/Enable All Nodes"},                      {"Shift+D", "Bypass All Grades"},
    {"Opt+P", "Add Parallel Node"},                             {"Opt+S", "Add Serial Node"},
    {"Ctrl+S", "Save Project"},    {"Ctrl+Z", "Undo"},            {"Ctrl+Shift+Z", "Redo"},
    {"Ctrl+C", "Copy"},            {"Ctrl+V", "Paste"},           {"Opt+V", "Paste Attributes"},
    {"Ctrl+A", "Select All"},      {"Ctrl+Shift+A", "Deselect All"},
    {"Ctrl+T", "Add Transition"},  {"Ctrl+B", "Split Clip"},      {"Ctrl+Shift+S", "Save Project As"},
    {"Ctrl+Y", "Add Version"},     {"Ctrl+F", "Find"},            {"Ctrl+R", "Retime Controls"},
    {"Ctrl+Shift+W", "Close All Windows"},                       {"Ctrl+Opt+W", "Close Window"},
    {"Ctrl+/", "Toggle Comment"},  {"Ctrl+Opt+G", "Grab Still Frame"},
    {"Ctrl+Opt+K", "Keyboard Customization"},                    {"Ctrl+Home", "Reset Grades"},
    {"Ctrl+I", "Import Media"},    {"Ctrl+E", "Export Project"},  {"Ctrl+N", "New Bin"},
    {"Ctrl+Shift+N", "New Timeline"},                            {"Ctrl+Q", "Quit DaVinci Resolve"},
    {"Ctrl+M", "Add Marker"},      {"Opt+M", "Add and Modify Marker"},
    {"Shift+M", "Go to Next Marker"},                           {"Shift+6", "Color Workspace"},
    {"Shift+2", "Media Workspace"},                             {"Shift+4", "Edit Workspace"},
    {"F9", "Insert Edit"},        {"F10", "Overwrite Edit"},    {"F11", "Replace Edit"},
    {"F12", "Place On Top Edit"}, {"D", "Enable/Disable Clip"}, {"M", "Add Marker"},
};
static_assert(std::size(kResolveShortcuts) == 58);


constexpr Shortcut kDesktopShortcuts[] = {
    {"Opt+Tab", "Desktop: Switch windows"},
    {"Opt+F4", "Desktop: Close window"},
    {"Cmd+L", "Desktop: Lock screen"},
    {"Ctrl+Opt+Delete", "Desktop: Log out"},
    {"Ctrl+Opt+T", "Desktop: Open a terminal"},
};

constexpr std::pair<std::uint32_t, std::string_view> kModifierBits[] = {
    {0x1000, "Cmd"}, {0x400, "Ctrl"}, {0x800, "Opt"}, {0x200, "Shift"}};

}  // namespace

std::string_view preset_path_in_home() { return ".local/share/DaVinciResolve/configs/keyboard.preset.xml"; }
std::span<const std::pair<std::uint32_t, std::string_view>> preset_modifier_bits() { return kModifierBits; }
std::span<const Shortcut> resolve_shortcut_table() { return kResolveShortcuts; }
std::span<const Shortcut> system_shortcut_table() { return kDesktopShortcuts; }
std::span<const Shortcut> system_rows_beside_preset() { return kDesktopShortcuts; }

}  // namespace ivra::node::hotkey
