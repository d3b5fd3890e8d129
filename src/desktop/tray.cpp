#include "desktop/tray.h"

#include "desktop/app_icon.h"

namespace ivra::desktop {

std::string default_tray_icon_png() { return std::string(app_icon_png(32)); }

}  // namespace ivra::desktop
