// Process entry of IVRA Manager. In order: the signal handlers, the wait
// after a rapid restart, the single-instance guard and the shell with its
// facilities, the hooks, the application built from its built-in context on
// a thread with a large stack, the setup step, and the event loop.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_shell.h"
#include "app/command_table.h"
#include "app/startup.h"
#include "base/files.h"
#include "commands/data_dirs.h"
#include "commands/install_journal.h"
#include "config/app_context.h"
#include "config/asset_table.h"
#include "config/assets.h"
#include "config/identity.h"
#include "desktop/shell.h"
#include "desktop/single_instance.h"
#include "node/service.h"
#include "platform/paths.h"

namespace {

using namespace ivra;

bool wants_automation(int argc, char** argv) {
#ifdef IVRA_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before 1970 is a broken invariant.
  if (since.count() < 0) {
    std::fputs("the system clock is before 1970\n", stderr);
    std::abort();
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void wait_after_rapid_restart() {
  app::rapid_restart_wait(app::read_quit_stamp(), unix_now(),
                          {.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
                           .print = [](std::string_view line) {
                             std::fwrite(line.data(), 1, line.size(), stdout);
                             std::fflush(stdout);
                           }});
}

// The page's commands, served from the command table.
class TableDispatcher final : public desktop::CommandDispatcher {
 public:
  app::CommandServices services;

  bool dispatch(std::string_view name, const Json& args, const desktop::ByteArgs& bytes,
                desktop::CommandAnswer answer) override {
    return app::dispatch_command(name, app::CommandArgs{args, &bytes}, services, std::move(answer));
  }
};

// The built-in context the application is built from.
struct Context {
  config::WindowConfig main_window;
};

Result<Context> build_context(const config::AssetTable& assets) {
  Context context{.main_window = config::main_window_config()};
  // The main window's page must be among the assets.
  const std::string& url = context.main_window.url;
  std::string page = "/";
  page += url.substr(0, url.find('?'));
  TRY_CTX(config::load_asset(assets, page), "the main window's page: ");
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Signal handlers, with the stamp's path known beforehand.
  app::prepare_quit_stamp(platform::paths::temp_dir());
  app::register_signal_handlers();

  // 2. A start right after a quit waits for the old web processes to go.
  wait_after_rapid_restart();

  // 3. The single-instance guard first: a second launch hands over and ends.
  desktop::LaunchRequest launch{std::vector<std::string>(argv, argv + argc), {}};
  if (char* cwd = getcwd(nullptr, 0)) {
    launch.cwd = cwd;
    std::free(cwd);
  }
  const auto socket_path = desktop::SingleInstance::socket_path_for(config::kIdentifier);
  auto instance = socket_path ? desktop::SingleInstance::acquire(*socket_path, launch)
                              : Result<std::unique_ptr<desktop::SingleInstance>>(fail(socket_path.error()));
  if (instance && (*instance)->handed_over()) return 0;
  if (!instance) {
    std::fprintf(stderr, "[single-instance] cannot run, so a later launch will start a second instance: %s\n",
                 instance.error().message.c_str());
  }

  // The shell: dialogs, file access, links, native drag, the updater and the
  // process facility are all part of it.
  auto data_dir = platform::paths::app_data_dir(config::kIdentifier);
  if (!data_dir) {
    std::fprintf(stderr, "Failed to find the application data folder: %s\n", data_dir.error().message.c_str());
    return 1;
  }
  commands::move_earlier_package_folders(config::kIdentifier);
  auto cache_dir = platform::paths::web_view_cache_dir(config::kIdentifier);
  if (!cache_dir) {
    std::fprintf(stderr, "Failed to find the web view's cache folder: %s\n", cache_dir.error().message.c_str());
    return 1;
  }
  auto shell = desktop::Shell::create(desktop::ShellOptions{
      .assets = &config::embedded_assets(),
      .website_data_dir = *data_dir / "webview",
      .website_cache_dir = *cache_dir,
      .automation = wants_automation(argc, argv),
      .downloads = app::download_files(std::string(config::kIdentifier)),
      .max_download_bytes = app::max_download_bytes(),
      // A page that is gone runs no transaction any more: its journals are
      // the next recovery's.
      .page_ended = [](std::string_view label) { commands::end_install_leases_of(label); },
  });
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message.c_str());
    return 1;
  }
  desktop::Shell& app = **shell;

  // 4. The hooks.
  // Node toggle's state lives as long as the process: the key monitor, the
  // control API's listener and its connections may still use it while the
  // process ends, so it is never destroyed.
  auto* node_toggle = new node::NodeToggle();
  TableDispatcher commands;
  commands.services.app = &app;
  commands.services.identifier = std::string(config::kIdentifier);
  commands.services.run_async = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  commands.services.hotkey_menu_changed = [](bool enabled) { app::update_hotkey_menu_text(enabled); };
  commands.services.tray_shown = [] { return app::tray_shown(); };
  commands.services.node_toggle = node_toggle;
  app.set_command_dispatcher(&commands);
  app::AppShell hooks{
      .app = &app,
      .services = &commands.services,
      .native_window = [&app](std::string_view label) { return app.native_window(label); },
      .create_tray = [](desktop::TrayConfig config) { return desktop::create_tray(std::move(config)); },
      .start_loopback = [] { return bilibili_loopback::BilibiliLoopback::start(); },
      // Only a folder the guard proved ours; else the item makes its own.
      .tray_icon_dir = instance ? socket_path->parent_path() : std::filesystem::path(),
  };
  app.set_window_event_hook([&hooks](std::string_view label, desktop::WindowEvent& event) {
    if (event.kind == desktop::WindowEventKind::PageLoaded) {
      app::handle_page_load(hooks, label);
    } else {
      app::handle_window_event(hooks, label, event);
    }
  });
  app.set_run_event_hook([&hooks](desktop::RunEvent event) { app::handle_run_event(hooks, event); });
  if (instance) {
    // The running instance is activated by a later launch: "main" shown and
    // focused, then every window brought back as a reopen does.
    (*instance)->attach_to_main_loop([&app, &hooks](desktop::LaunchRequest later) {
      app::handle_second_instance(app, later);
      app::handle_run_event(hooks, desktop::RunEvent::Reopen);
    });
  }

  // 5. The built-in context, built on a thread with an 8 MiB stack.
  std::optional<Result<Context>> context;
  const bool ran = app::run_on_large_stack([&context] {
    try {
      context = build_context(config::embedded_assets());
    } catch (const std::exception& error) {
      context = fail(error.what());
    }
  });
  if (!ran || !context || !*context) {
    std::fprintf(stderr, "Failed to build the application context: %s\n",
                 context && !*context ? context->error().message.c_str() : "could not start its thread");
    return 101;
  }

  if (auto created = app.create_window((*context)->main_window); !created) {
    std::fprintf(stderr, "Failed to create the main window: %s\n", created.error().message.c_str());
    return 1;
  }
  if (auto setup = app::setup_app(hooks); !setup) {
    std::fprintf(stderr, "%s\n", app::setup_failure_message(setup.error().message).c_str());
    std::fflush(stderr);
    std::abort();
  }

  // 6. The event loop.
  // Named now: after an update has replaced the program file, the running
  // image is the old one and only the path leads to the new.
  std::error_code no_path;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", no_path);
  const int code = app.run();
  const bool relaunch = app.relaunch_requested();
  app::mark_shell_ended();
  app::release_tray_menu();
  shell->reset();
  if (instance) instance->reset();
  if (relaunch) {
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    execv(no_path ? argv[0] : program.c_str(), args.data());
    std::perror("relaunch");
  }
  return code;
}
