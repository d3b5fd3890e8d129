// The menu-bar item: its menu, the two kept items and what a click does.

#include "app/app_shell.h"
#include "app/startup.h"
#include "base/program_events.h"
#include "node/global_hotkey.h"
#include "node/service.h"

namespace ivra::app {

MenuItemHolder TOGGLE_MENU;
MenuItemHolder HOTKEY_MENU;

namespace {

// The menu-bar item lives as long as the process; the holders share it.
// Set and released on the main thread; read from any (the tray check runs
// off the main thread), so always through the lock.
std::mutex tray_lock;
std::shared_ptr<desktop::Tray> the_tray;

std::shared_ptr<desktop::Tray> current_tray() {
  const std::lock_guard lock(tray_lock);
  return the_tray;
}

std::string_view hotkey_text(bool on) { return on ? "Hotkeys: On" : "Hotkeys: Off"; }

}  // namespace

void MenuItemHolder::set(std::shared_ptr<desktop::Tray> tray, std::string item_id) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(tray);
  item_id_ = std::move(item_id);
}

void MenuItemHolder::clear() {
  std::lock_guard lock(mutex_);
  tray_.reset();
  item_id_.clear();
}

void MenuItemHolder::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (tray_) (void)tray_->set_item_text(item_id_, text);
}

std::optional<std::string> MenuItemHolder::text() const {
  std::lock_guard lock(mutex_);
  if (!tray_) return std::nullopt;
  auto text = tray_->item_text(item_id_);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<desktop::TrayItem> tray_menu_items(bool hotkeys_on) {
  return {
      {.id = "hotkeys-toggle", .text = std::string(hotkey_text(hotkeys_on))},
      {.separator = true},
      {.id = "toggle", .text = std::string(kHideManager)},
      {.separator = true},
      {.id = "quit", .text = "Quit", .accelerator = std::string(quit_accelerator())},
  };
}

Result<void> build_tray_menu(AppShell& shell) {
  if (!shell.create_tray) return fail("no menu-bar item can be built in this shell");
  desktop::AppHandle* app = shell.app;
  node::NodeToggle* node_toggle = shell.services->node_toggle;
  desktop::TrayConfig config{
      .id = std::string(kTrayId),
      .tooltip = std::string(kTrayTooltip),
      .icon_png = desktop::default_tray_icon_png(),
      .icon_dir = shell.tray_icon_dir,
      .items = tray_menu_items(node_toggle->ENABLED.load()),
      .on_click =
          [app, node_toggle](std::string_view item_id) {
            if (app != nullptr) handle_tray_menu_event(*app, *node_toggle, item_id);
          },
  };
  auto tray = TRY(shell.create_tray(std::move(config)));
  std::shared_ptr<desktop::Tray> shared(std::move(tray));
  TOGGLE_MENU.set(shared, "toggle");
  HOTKEY_MENU.set(shared, "hotkeys-toggle");
  {
    const std::lock_guard lock(tray_lock);
    the_tray = std::move(shared);
  }
  return {};
}

void handle_tray_menu_event(desktop::AppHandle& app, node::NodeToggle& node_toggle, std::string_view item_id) {
  if (item_id == "hotkeys-toggle") {
    const bool next = !node_toggle.ENABLED.load();
    node::global_hotkey::set_enabled(node_toggle, next);
    (void)app.emit(program_events::kHotkeyEnabledChanged, OrderedJson(next));
    update_hotkey_menu_text(node_toggle.ENABLED.load());
  } else if (item_id == "toggle") {
    if (!window_exists(app, kMainLabel)) return;
    const bool visible = app.is_window_visible(kMainLabel).value_or(true);
    const bool minimized = app.is_window_minimized(kMainLabel).value_or(false);
    if (visible && !minimized) {
      hide_all_windows(app);
    } else {
      restore_all_windows(app);
    }
  } else if (item_id == "quit") {
    quit_app(app);
  }
}

void quit_app(desktop::AppHandle& app) {
  write_quit_stamp();
  app.exit(0);
}

bool tray_shown() {
  const auto tray = current_tray();
  return tray && tray->shown();
}

void query_tray_shown(std::function<void(bool)> done) {
  const auto tray = current_tray();
  if (!tray) {
    done(false);
    return;
  }
  // The item lives until the answer has come.
  tray->query_shown([tray, done = std::move(done)](bool shown) { done(shown); });
}

void release_tray_menu() {
  TOGGLE_MENU.clear();
  HOTKEY_MENU.clear();
  const std::lock_guard lock(tray_lock);
  the_tray.reset();
}

void update_hotkey_menu_text(bool hotkeys_on) { HOTKEY_MENU.set_text(hotkey_text(hotkeys_on)); }

}  // namespace ivra::app
