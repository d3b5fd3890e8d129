// The setup step, the delayed show, second launches, run events and the
// large-stack thread on which start-up builds the application's context.

#include "app/app_shell.h"
#include "app/fatal_signal.h"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/app_events.h"
#include "app/startup.h"
#include "base/error.h"
#include "base/text.h"
#include "commands/resolve_folders.h"
#include "node/fuscript.h"
#include "node/global_hotkey.h"
#include "node/hotkey.h"
#include "node/logger.h"
#include "node/migrate.h"
#include "node/service.h"
#include "platform/trash.h"

namespace ivra::app {
namespace {

std::atomic<bool> shell_alive{true};

// Sizes "main" to its monitor, centres it and gives it its look. Without a
// monitor nothing of this is done.
void size_and_centre_main(AppShell& shell) {
  desktop::AppHandle& app = *shell.app;
  const auto monitor = app.window_monitor(kMainLabel);
  if (!monitor) return;
  const WindowSize size = main_window_size(monitor->width_px, monitor->height_px, monitor->scale_factor);
  (void)app.set_window_size(kMainLabel, static_cast<int>(std::lround(size.width)),
                            static_cast<int>(std::lround(size.height)));
  (void)app.center_window(kMainLabel);
  apply_window_look(shell, kMainLabel);
}

}  // namespace

void ensure_resolve_roots(node::NodeToggle& node_toggle) {
  for (const auto& folder : commands::resolve_startup_folders()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      node::logger::log(
          node_toggle, "startup",
          fmt::format("ensure_resolve_roots: failed to create {}: {}", path_text(folder), error_code_failure(error)));
    }
  }
}

Result<void> setup_app(AppShell& shell) {
  // 1. The video loopback, held as shared state; without it there is no start.
  auto loopback = shell.start_loopback ? shell.start_loopback() : bilibili_loopback::BilibiliLoopback::start();
  if (!loopback) return fail(std::move(loopback).error());
  if (shell.services != nullptr) {
    shell.services->loopback = std::make_shared<bilibili_loopback::BilibiliLoopback>(std::move(*loopback));
  }

  // 2 and 3. "main" sized, centred and shown a little later.
  desktop::AppHandle* app = shell.app;
  const bool has_main = app != nullptr && window_exists(*app, kMainLabel);
  if (has_main) {
    size_and_centre_main(shell);
    // A thread that cannot be started ends the process (std::terminate).
    std::thread([app, delay = shell.show_delay] { delayed_show_main(*app, delay); }).detach();
  }

  // 4 and 5. Node toggle's data folder and its log.
  if (auto message = node::migrate::run()) std::fprintf(stderr, "[migrate] %s\n", escape_controls(*message).c_str());
  if (auto message = node::migrate::run_earlier_build_move()) {
    std::fprintf(stderr, "[migrate] %s\n", escape_controls(*message).c_str());
  }
  node::NodeToggle& node_toggle = *shell.services->node_toggle;
  node::logger::init(node_toggle);
  node::logger::log(node_toggle, "startup", "IVRA Manager launched");
  if (node_toggle.log_path) log_fatal_signals_to(*node_toggle.log_path);

  // 6 to 8. Resolve's folders, the script host, the shortcuts, the hotkeys.
  ensure_resolve_roots(node_toggle);
  // A move to the Trash cut short by the end of the last run leaves no
  // record of an entry that is missing or partial.
  if (auto swept = platform::trash().remove_interrupted_leftovers(); !swept) {
    node::logger::log(node_toggle, "startup",
                      "Could not clear an interrupted move to the Trash: " + swept.error().message);
  }
  (void)node::find_fuscript(node_toggle);
  node::hotkey::load_resolve_shortcuts(node_toggle);
  if (app != nullptr && !shell.node_events) shell.node_events = std::make_unique<AppHandleEvents>(*app);
  node::global_hotkey::start(node_toggle, shell.node_events.get());

  // 9. The menu-bar item; the shell failing to build it stops start-up.
  TRY(build_tray_menu(shell));

  // 10. The window material.
  if (has_main && shell.native_window) {
    if (auto* window = shell.native_window(kMainLabel)) window->set_visual_effect("hudWindow", "active", 30.0);
  }
  return {};
}

std::string setup_failure_message(std::string_view error) { return fmt::format("Failed to setup app: {}", error); }

void delayed_show_main(desktop::AppHandle& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!shell_alive.load()) return;
  app.run_on_main_thread([&app] {
    if (!shell_alive.load()) return;
    (void)app.show_window(kMainLabel);
    (void)app.focus_window(kMainLabel);
  });
}

void handle_second_instance(desktop::AppHandle& app, const desktop::LaunchRequest& /*launch*/) {
  (void)app.show_window(kMainLabel);
  (void)app.focus_window(kMainLabel);
}

void handle_run_event(AppShell& shell, desktop::RunEvent event) {
  switch (event) {
    case desktop::RunEvent::Exit:
      if (shell.services != nullptr && shell.services->loopback) shell.services->loopback->shutdown();
      write_quit_stamp();
      return;
    case desktop::RunEvent::Reopen:
      if (shell.app != nullptr) restore_all_windows(*shell.app);
      return;
  }
}

bool run_on_large_stack(const std::function<void()>& work) {
  constexpr size_t kStackBytes = 8 * 1024 * 1024;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  auto* body = new std::function<void()>(work);
  const int started = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        auto* run = static_cast<std::function<void()>*>(data);
        (*run)();
        delete run;
        return nullptr;
      },
      body);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete body;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

void mark_shell_ended() { shell_alive.store(false); }

}  // namespace ivra::app
