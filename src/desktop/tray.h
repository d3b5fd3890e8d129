#pragma once
// The menu-bar item: an icon, a tooltip and a menu of items with ids, texts,
// separators and accelerators; texts can change later and a click on an item
// calls back with its id. On Linux it is a StatusNotifier item (the icon is a
// PNG file, the tooltip becomes its title); it works with no tray host.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivra::desktop {

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
  std::string accelerator;  // "Cmd+Q"; shown where the platform can
  bool separator = false;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::string icon_png;              // the picture, as PNG bytes
  // A folder only this user can enter, for the icon file. It is checked
  // again; when it is empty or fails the check, the item makes a private
  // folder of its own under the temporary folder and removes it when it ends.
  std::filesystem::path icon_dir;
  std::vector<TrayItem> items;
  std::function<void(std::string_view item_id)> on_click;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<void> set_item_text(std::string_view item_id, std::string_view text) = 0;
  virtual Result<std::string> item_text(std::string_view item_id) const = 0;
  // The icon's file, where the platform keeps one.
  virtual std::filesystem::path icon_file() const { return {}; }
  // Whether the desktop shows the item now. A Linux session without a
  // StatusNotifier host shows nothing, so the item's menu cannot be reached.
  // Asking may wait on the session bus: shown() blocks the calling thread
  // (never the main one) and may be called from any; query_shown answers
  // later on the calling thread's main context and blocks nothing.
  virtual bool shown() const { return true; }
  virtual void query_shown(std::function<void(bool)> done) const { done(shown()); }
};

// Main thread only (but shown()).
Result<std::unique_ptr<Tray>> create_tray(TrayConfig config);

// The program's icon at 32 x 32 pixels, as the panels of a Linux desktop
// show a program's tray item.
std::string default_tray_icon_png();

}  // namespace ivra::desktop
