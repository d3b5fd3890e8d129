#pragma once
// The application on the desktop shell: what the shell's hooks do (setup,
// window events, page loads, run events, second launches), the window look
// applied to the native windows, hiding and restoring all windows, and the
// menu-bar item with its two kept menu items.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "base/event_sink.h"
#include "base/result.h"
#include "bilibili_loopback/loopback.h"
#include "desktop/app_handle.h"
#include "desktop/shell.h"
#include "desktop/single_instance.h"
#include "desktop/tray.h"
#include "desktop/window_look.h"

namespace ivra::app {

// What the hooks reach of the running shell. main fills it from the shell;
// tests fill it with fakes.
struct AppShell {
  desktop::AppHandle* app = nullptr;
  // The shell's command services: the loopback is stored here by setup_app,
  // which reaches node toggle through them.
  CommandServices* services = nullptr;
  // The native window of a label, or nullptr when it has none.
  std::function<desktop::look::NativeWindow*(std::string_view label)> native_window;
  // Builds the menu-bar item (desktop::create_tray in the program).
  std::function<Result<std::unique_ptr<desktop::Tray>>(desktop::TrayConfig)> create_tray;
  // Starts the video loopback (BilibiliLoopback::start in the program).
  std::function<Result<bilibili_loopback::BilibiliLoopback>()> start_loopback;
  // A folder only this user can enter, for the menu-bar item's icon file.
  std::filesystem::path tray_icon_dir;
  // How long after setup the delayed-show thread shows "main".
  std::chrono::milliseconds show_delay{2000};
  // The shell's handle as node toggle's event sink, made by setup_app.
  std::unique_ptr<EventSink> node_events;
};

// ---- windows ------------------------------------------------------------------

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPopoutPrefix = "ivra-popout-";

// Whether the shell has a window of that label.
bool window_exists(const desktop::AppHandle& app, std::string_view label);

// A label of at least 12 bytes whose first 12 bytes are "ivra-popout-".
bool is_popout_label(std::string_view label);

// The look on a window: rounded corners on every window, the window buttons
// moved inwards on "main". Nothing when the window has no native window.
void apply_window_look(AppShell& shell, std::string_view label);

// Resize, scale change and focus re-apply the look; closing "main" hides it
// (popouts close as usual). Page loads are handle_page_load's.
void handle_window_event(AppShell& shell, std::string_view label, desktop::WindowEvent& event);

// Every page load of a window's view re-applies the look.
void handle_page_load(AppShell& shell, std::string_view label);

// Minimises "main" and every popout; the toggle item then reads "Show Manager".
void hide_all_windows(desktop::AppHandle& app);

// Brings "main" and every popout back, focuses "main", makes the application
// a regular one; the toggle item then reads "Hide Manager".
void restore_all_windows(desktop::AppHandle& app);

// ---- the menu-bar item ---------------------------------------------------------

// A lock around one kept menu item (the tray and the item's id); empty until
// the setup step fills it.
class MenuItemHolder {
 public:
  void set(std::shared_ptr<desktop::Tray> tray, std::string item_id);
  void clear();
  // Sets the item's text; nothing when empty. A failed change is ignored.
  void set_text(std::string_view text);
  // The item's text, or nothing when the holder is empty or the text unreadable.
  std::optional<std::string> text() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<desktop::Tray> tray_;
  std::string item_id_;
};

// The item "toggle" ("Hide Manager" / "Show Manager").
extern MenuItemHolder TOGGLE_MENU;
// The item "hotkeys-toggle" ("Hotkeys: On" / "Hotkeys: Off").
extern MenuItemHolder HOTKEY_MENU;

inline constexpr std::string_view kTrayId = "ivra-tray";
inline constexpr std::string_view kTrayTooltip = "IVRA \u2014 Plugin Manager";
inline constexpr std::string_view kShowManager = "Show Manager";
inline constexpr std::string_view kHideManager = "Hide Manager";

// The menu's items for this state of the hotkey master switch.
std::vector<desktop::TrayItem> tray_menu_items(bool hotkeys_on);

// Builds the item and its menu and fills both holders; any error of the
// shell fails. The first item's text follows the node toggle's switch.
Result<void> build_tray_menu(AppShell& shell);

// A click on an item of the menu, by its id.
void handle_tray_menu_event(desktop::AppHandle& app, node::NodeToggle& node_toggle, std::string_view item_id);

// Writes the quit stamp and asks the application to end with code 0, as the
// menu's Quit does.
void quit_app(desktop::AppHandle& app);

// Whether the menu-bar item is built and the desktop shows it. Blocks on the
// session bus: any thread but the main one.
bool tray_shown();

// The same answer, given later on the main thread without blocking it.
void query_tray_shown(std::function<void(bool)> done);

// Lets go of the menu-bar item (before the shell ends).
void release_tray_menu();

// Sets "hotkeys-toggle" from the hotkey master switch; nothing when empty.
void update_hotkey_menu_text(bool hotkeys_on);

// ---- start-up and run events --------------------------------------------------------

// Creates Resolve's LUT, LUT/DCTL, PowerGrades and Fusion scripts folders,
// logging each failure under "startup" and going on.
void ensure_resolve_roots(node::NodeToggle& node_toggle);

// The setup step, once on the main thread after "main" was created.
Result<void> setup_app(AppShell& shell);

// The application's downloads folder for the shell's package downloads, and
// the most a download without a Content-Length may bring (the largest
// package that extraction accepts).
desktop::DownloadFiles download_files(std::string identifier);
uint64_t max_download_bytes();

// What start-up prints when the setup step fails.
std::string setup_failure_message(std::string_view error);

// Body of the delayed-show thread: sleeps, then shows and focuses "main".
void delayed_show_main(desktop::AppHandle& app, std::chrono::milliseconds delay);

// A later launch of the program: shows and focuses "main".
void handle_second_instance(desktop::AppHandle& app, const desktop::LaunchRequest& launch);

// Exit: the loopback shut down and the quit stamp written. Reopen: every
// window restored.
void handle_run_event(AppShell& shell, desktop::RunEvent event);

// Runs work on a thread with an 8 MiB stack and waits for it; false when the
// thread could not be started.
bool run_on_large_stack(const std::function<void()>& work);

// Lets delayed work know the shell is gone (set by main before it ends the shell).
void mark_shell_ended();

}  // namespace ivra::app
