#pragma once
// Node toggle's state as one object: the log, the script host bridge, the
// groups and the hotkey map, the hotkey master switch and the key monitor,
// Resolve's shortcuts and the local control API. The application makes one
// and hands it to whatever serves node toggle; a test makes a fresh one.
// Every function of the node modules that reads or changes this state takes
// the object as its first argument.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/event_sink.h"
#include "base/unique_fd.h"
#include "node/control_api.h"
#include "node/groups.h"
#include "platform/process_runner.h"

namespace ivra::node {

class NodeToggle {
 public:
  struct Seams {
    // The clock of the log's time stamps; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
    // Runs the script host and the hotkey helper; nullptr: the platform's runner.
    platform::ProcessRunner* process_runner = nullptr;
    // The time limit of one script run.
    std::chrono::milliseconds fuscript_time_limit = std::chrono::seconds(15);
    // The control API's port; 0 lets the system choose and port() then tells.
    std::uint16_t port = control_api::kDefaultPort;
    // The control API's script runs; empty members run the script host.
    control_api::ScriptSeam api_scripts;
  };

  NodeToggle() : NodeToggle(Seams{}) {}
  explicit NodeToggle(Seams seams);
  // Stops the control API's listener and waits for its open connections.
  ~NodeToggle();
  NodeToggle(const NodeToggle&) = delete;
  NodeToggle& operator=(const NodeToggle&) = delete;

  std::chrono::system_clock::time_point now() const;
  platform::ProcessRunner& runner() const;

  // ---- seams ----
  const std::function<std::chrono::system_clock::time_point()> clock;
  platform::ProcessRunner* const process_runner;
  // Read by each script run; a test may change it between runs.
  std::chrono::milliseconds fuscript_time_limit;

  // ---- the log ----
  // Guards the log path. Always the last lock a thread takes; nothing under
  // it takes another.
  std::mutex LOGGER;
  std::optional<std::string> log_path;

  // ---- the script host bridge ----
  // Held for the whole of one run, so one script runs at a time.
  std::mutex FUSCRIPT_LOCK;
  bool fuscript_lock_poisoned = false;  // guarded by FUSCRIPT_LOCK
  std::mutex fuscript_path_lock;
  std::optional<std::string> FUSCRIPT_PATH;  // guarded by fuscript_path_lock
  bool fuscript_searched = false;             // guarded by fuscript_path_lock
  std::atomic<std::uint32_t> TEMP_LUA_COUNTER{0};

  // ---- groups and the hotkey map (one mutex each) ----
  std::mutex group_state_lock;
  std::optional<std::map<std::string, control_api::GroupFull>> GROUP_STATE;
  std::mutex hotkey_map_lock;
  std::optional<std::map<std::string, std::string>> HOTKEY_MAP;
  std::mutex fingerprint_lock;
  std::optional<std::string> LAST_FINGERPRINT;

  // ---- global hotkeys ----
  // The hotkey master switch; on at start.
  std::atomic<bool> ENABLED{true};
  // Where the application's events go, set once by start.
  EventSinkCell APP_HANDLE;
  std::atomic<std::uint64_t> EMIT_COUNTER{0};
  std::atomic<bool> LOGGED_BUNDLE_ONCE{false};
  // Linux: the reasons, one bit each, for which the typing guard has said
  // once that it cannot read the focused field.
  std::atomic<std::uint32_t> LOGGED_UNREADABLE_FIELD{0};
  // Linux: whether the log has said where hotkeys come from.
  std::atomic<bool> LOGGED_KEY_SOURCE_ONCE{false};
  // Hotkeys sent to the front-end lately that the other source has not
  // reported yet, guarded by hotkey_map_lock. While the helper runs, a press
  // made in Resolve reaches us twice, from the key monitor and from the
  // helper, and must switch its group once.
  struct ReportedPress {
    std::string hotkey;
    std::string_view source;
    std::chrono::system_clock::time_point at;
  };
  std::vector<ReportedPress> UNPAIRED_PRESSES;
  // Whether the key monitor is registered; it is never removed, so its
  // handler reaches this object through a link that the destructor cuts.
  struct KeyMonitorLink {
    std::mutex lock;
    NodeToggle* target = nullptr;
  };
  std::mutex key_monitor_lock;
  bool KEY_MONITOR = false;
  std::shared_ptr<KeyMonitorLink> key_monitor_link;

  // ---- Resolve's shortcuts ----
  std::mutex dynamic_shortcuts_lock;
  std::optional<std::map<std::string, std::vector<std::string>>> DYNAMIC_SHORTCUTS;

  // ---- the local control API ----
  std::atomic<std::uint16_t> api_port;
  std::atomic<bool> api_serving{false};
  std::atomic<std::size_t> api_open_connections{0};
  const control_api::ScriptSeam api_scripts;
  // Toggles and the helper's reports run one at a time: a toggle reads a
  // group's state and writes its opposite.
  std::mutex api_route_lock;
  // One request at a time reads or replaces the token file.
  std::mutex api_token_lock;
  // The listener thread, woken through the pipe to stop; connections signal
  // api_drained when their count falls.
  std::thread api_listener;
  UniqueFd api_wake_read;
  UniqueFd api_wake_write;
  std::mutex api_drained_lock;
  std::condition_variable api_drained;
};

}  // namespace ivra::node
