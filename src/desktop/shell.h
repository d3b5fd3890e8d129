#pragma once
// Our desktop web-view shell on GTK 3 and WebKitGTK: the run loop on the main
// thread, windows by label each with its own web view on our own origin, the
// scheme that serves the embedded assets under the page's policy, one
// persistent website-data folder, the navigation policy and the bridge
// between the page and the program's commands and the shell's facilities.
// The commands themselves are the application's: the shell hands them to its
// CommandDispatcher.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "config/asset_table.h"
#include "desktop/app_handle.h"
#include "desktop/command_dispatch.h"
#include "desktop/package_download.h"

namespace ivra::desktop {
namespace look {
class NativeWindow;
}
struct ShellState;

struct ShellOptions {
  const config::AssetTable* assets = nullptr;
  // Website data (local storage and the like) lives here and survives restarts.
  std::filesystem::path website_data_dir;
  std::filesystem::path website_cache_dir;
  // Lets WebKit's WebDriver drive the shell; only builds made for the
  // end-to-end tests can turn it on.
  bool automation = false;
  // Where the shell's own downloads of packages go, and the most a download
  // without a Content-Length may bring.
  DownloadFiles downloads;
  uint64_t max_download_bytes = 0;
  // Told when a window's page is gone: it starts loading another (a reload,
  // a crash of its web process) or the window is destroyed.
  std::function<void(std::string_view label)> page_ended;
};

// Events of the run loop: Exit when it is ending (whatever asked for it),
// Reopen when the user asks the running application to show itself again.
enum class RunEvent { Exit, Reopen };

// QuitRequested: the user pressed Ctrl+Q in the window.
enum class WindowEventKind { Resized, ScaleFactorChanged, Focused, Unfocused, CloseRequested, PageLoaded, QuitRequested };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set to false to keep the window open.
  bool* allow_close = nullptr;
};

class Shell final : public AppHandle {
 public:
  // Sets up GTK; fails without a display.
  static Result<std::unique_ptr<Shell>> create(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Where the page's commands go; without one every command is not found.
  // The dispatcher must outlive the shell.
  void set_command_dispatcher(CommandDispatcher* commands);

  // Creates a window, hidden unless the configuration says visible.
  Result<void> create_window(const config::WindowConfig& window);
  void set_window_event_hook(std::function<void(std::string_view label, WindowEvent&)> hook);

  // Runs a script in a window's page and hands back the JSON text of its
  // result (a promise is awaited). Main thread only.
  void evaluate_script(std::string_view label, const std::string& script,
                       std::function<void(Result<std::string>)> done);

  // The window's native look (corner radius, window buttons, effects).
  look::NativeWindow* native_window(std::string_view label);

  void set_run_event_hook(std::function<void(RunEvent)> hook);

  // Runs the main loop until exit(); returns the exit code.
  int run();
  // The page asked the process facility to start the program again.
  bool relaunch_requested() const;

  // AppHandle
  Result<void> emit(std::string_view event, const OrderedJson& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  void run_on_main_thread(std::function<void()> work) override;
  std::vector<std::string> window_labels() const override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> minimize_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) const override;
  Result<bool> is_window_minimized(std::string_view label) const override;
  Result<void> set_window_size(std::string_view label, int width, int height) override;
  Result<void> center_window(std::string_view label) override;
  Result<MonitorInfo> window_monitor(std::string_view label) const override;
  void exit(int code) override;
  void relaunch() override;

 private:
  explicit Shell(ShellOptions options);

  std::unique_ptr<ShellState> state_;
};

}  // namespace ivra::desktop
