#pragma once
// The shell's state and the pieces its files share: one window with its web
// view, the state of the whole shell, and the entry points of each concern
// (scheme, calls from the page, facilities, dialogs, drags in and out, the
// updater's worker). Only the shell's own files include this header.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/bridge_protocol.h"
#include "desktop/command_dispatch.h"
#include "desktop/compositing.h"
#include "desktop/crash_reloads.h"
#include "desktop/shell.h"
#include "desktop/window_look.h"

namespace ivra::desktop {

struct ShellState;

// Receives the one answer of a call from the page.
using Answer = std::function<void(Result<OrderedJson>)>;

// A drag of files from outside over a window: its paths once known.
struct FileDropState {
  std::vector<std::string> paths;
  bool requested = false;
  bool paths_known = false;
  bool drop_pending = false;
  guint leave_source = 0;
  int x = 0;
  int y = 0;
};

struct ShellWindow {
  ShellState* state = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The native look's view tree: a recorded model on this platform.
  std::unique_ptr<look::ModelWindow> look;
  FileDropState drop;
  // The page the window was opened on, and how often it was reloaded
  // after its web process ended.
  std::string page_uri;
  CrashReloads crash_reloads;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
};

// Runs the updater's network work off the main thread, one job after
// another. The shell owns it: when the shell ends, the running job is asked
// to stop and the thread is joined.
class UpdaterWorker {
 public:
  using Job = std::function<void(const std::atomic<bool>& cancelled)>;
  UpdaterWorker() = default;
  ~UpdaterWorker();
  UpdaterWorker(const UpdaterWorker&) = delete;
  UpdaterWorker& operator=(const UpdaterWorker&) = delete;

  void post(Job job);
  // Asks the running job to stop, drops the waiting ones and joins the thread.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::atomic<bool> cancelled_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The shell's package downloads, each on a thread of its own so that
// downloads of different packages run side by side. The shell owns them:
// when it ends, every download is asked to stop and its thread joined.
class DownloadJobs {
 public:
  using Job = std::function<void(const std::atomic<bool>& cancelled)>;
  DownloadJobs() = default;
  ~DownloadJobs();
  DownloadJobs(const DownloadJobs&) = delete;
  DownloadJobs& operator=(const DownloadJobs&) = delete;

  // Starts the job under key; fails when a job of that key is running or the
  // jobs are stopping.
  Result<void> start(const std::string& key, Job job);
  // Asks the job of key to stop; false when there is none.
  bool cancel(const std::string& key);
  // Asks every job whose key begins with prefix to stop; jobs started later
  // wait until these have ended.
  void cancel_all_of(std::string_view prefix);
  // Asks every job to stop and joins their threads.
  void stop();
  // Whether stop() was called; a job then answers no page.
  bool stopping() const;

 private:
  struct Running {
    std::string key;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };
  void reap_finished();

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> by_key_;
  std::vector<Running> running_;
  std::vector<std::shared_ptr<std::atomic<bool>>> abandoned_;
  std::condition_variable ended_;
  bool stopping_ = false;
  std::atomic<bool> stopping_flag_ = false;
};

struct ShellState {
  Shell* shell = nullptr;
  ShellOptions options;
  std::string secret;
  CommandDispatcher* commands = nullptr;
  std::function<void(std::string_view, WindowEvent&)> window_event_hook;
  std::function<void(RunEvent)> run_event_hook;
  WebKitWebContext* context = nullptr;
  // Whether the web views composite with GL, chosen once for the process.
  CompositingChoice compositing;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
  int automation_windows = 0;
  bool automation_main_taken = false;
  bool running = false;
  bool closing = false;
  std::atomic<bool> exit_requested = false;
  std::atomic<int> exit_code = 0;
  std::atomic<bool> relaunch = false;
  std::thread::id main_thread;
  UpdaterWorker updater;
  DownloadJobs downloads;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  ShellWindow* find(std::string_view label);
  ShellWindow* window_of_view(WebKitWebView* view);
};

void log_line(std::string_view line);
Error unknown_window(std::string_view label);

// Sends an event to the page of every window (no target) or of one; sender
// names the window whose page emitted it. Safe from any thread.
Result<void> send_event(ShellState& state, std::optional<std::string_view> target, std::string_view event,
                        const OrderedJson& payload, std::optional<std::string_view> sender);

// Hands a window event to the application's hook.
void window_event(ShellWindow& window, WindowEventKind kind, bool* allow_close = nullptr);

// Closing through the facility asks first, as the close button does.
void request_close(ShellWindow& window);

// ---- WebKit's WebDriver (automation.cpp) ----
void connect_automation(ShellState& state);

// ---- scheme (scheme.cpp) ----
// Answers requests to our own origin: the embedded assets and framed calls.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer state);

// ---- calls from the page (calls.cpp) ----
// The page's script messages of one window.
void connect_script_messages(ShellWindow& window);
// Serves one call from a window's page and answers it exactly once.
void serve_call(ShellWindow& window, BridgeCall call, Answer answer);

// ---- facilities (facilities.cpp) ----
// Serves a facility operation the caller's page may use, or refuses it.
void serve_facility_call(ShellWindow& caller, const std::string& operation, const Json& args, Answer answer);

// ---- dialogs (dialogs.cpp) ----
void save_dialog(ShellWindow& window, const Json& args, Answer answer);
void message_dialog(ShellWindow& window, const Json& args, Answer answer);
// The page's alert and confirm boxes.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window);

// ---- files dragged out (drag_out.cpp) ----
Result<OrderedJson> start_file_drag(ShellWindow& window, const Json& args);
// Whether a drag started by this window carries its own files.
bool is_file_drag_out(ShellWindow& window);

// ---- files dropped in (file_drop.cpp) ----
void connect_file_drop(ShellWindow& window);
void forget_file_drop(ShellWindow& window);

// ---- the updater (updater_bridge.cpp) ----
void check_for_update(ShellWindow& caller, const Json& args, Answer answer);
void download_and_install_update(ShellWindow& caller, const Json& args, Answer answer);

// ---- package downloads (package_download_bridge.cpp) ----
void download_package_file(ShellWindow& caller, const Json& args, Answer answer);
void cancel_package_download(ShellWindow& caller, const Json& args, Answer answer);
// A window that closes or loads another page answers no download: its
// downloads stop, leaving their partial files for the next page to resume.
void cancel_window_downloads(ShellState& state, std::string_view label);

// ---- facility arguments (facilities.cpp) ----
Result<std::string> text_arg(const Json& args, std::string_view key);
Result<int> int_arg(const Json& args, std::string_view key);

}  // namespace ivra::desktop
