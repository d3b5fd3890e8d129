#pragma once
// The program's icon: one SVG picture, shown by the desktop for the window,
// the tray item and the installed desktop entry. The program carries it
// rendered at build time, as PNG files of the sizes the window list and the
// tray item use.

#include <string>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ivra::desktop {

// The name under which the icon is installed in the hicolor theme, and the
// program's name and window class, which the desktop entry matches.
inline constexpr std::string_view kAppIconName = "ivra-manager";

// The picture as SVG text (for the build step that renders it).
std::string_view app_icon_svg();

// The picture rendered square at this many pixels (16, 32, 48, 64, 128 or
// 256), as PNG bytes; empty for any other size.
std::string_view app_icon_png(int size);

// PNG bytes decoded into a new picture the caller owns; nullptr when they
// are not a PNG picture.
GdkPixbuf* decode_png(std::string_view png);

// The sizes app_icon_png holds, smallest first.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

// Names the program after the desktop entry; called before the display is
// opened.
void name_program_for_desktop();

// Gives every window the icon and the window class of the desktop entry;
// called once the display is open, before any window.
void use_app_icon_for_windows();

}  // namespace ivra::desktop
