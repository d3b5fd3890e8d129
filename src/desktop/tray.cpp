#include "desktop/tray.h"

#include "desktop/app_icon.h"

namespace ivra::desktop {

std::string default_tray_icon_png() { return app_icon_png(32); }

}  // namespace ivra::desktop
