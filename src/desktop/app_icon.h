#pragma once
// The program's icon: one SVG picture, shown by the desktop for the window,
// the tray item and the installed desktop entry.

#include <string>
#include <string_view>

namespace ivra::desktop {

// The name under which the icon is installed in the hicolor theme, and the
// program's name and window class, which the desktop entry matches.
inline constexpr std::string_view kAppIconName = "ivra-manager";

// The picture as SVG text.
std::string_view app_icon_svg();

// The picture rendered square at this many pixels, as PNG bytes; empty when
// it cannot be rendered.
std::string app_icon_png(int size);

// Names the program after the desktop entry; called before the display is
// opened.
void name_program_for_desktop();

// Gives every window the icon and the window class of the desktop entry;
// called once the display is open, before any window.
void use_app_icon_for_windows();

}  // namespace ivra::desktop
