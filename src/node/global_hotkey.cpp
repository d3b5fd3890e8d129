#include "node/global_hotkey.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "base/files.h"
#include "base/program_events.h"
#include "base/text.h"
#include "node/groups.h"
#include "node/logger.h"
#include "node/paths.h"
#include "node/service.h"
#include "node/control_api.h"
#include "platform/process_match.h"
#include "platform/process_runner.h"
#include "platform/url_opener.h"

namespace ivra::node::global_hotkey {

namespace {

constexpr std::string_view kTag = "global_hotkey";

void log(NodeToggle& nt, std::string_view message) { logger::log(nt, kTag, message); }

std::string_view on_off(bool on) { return on ? "ON" : "OFF"; }

// Length in characters of UTF-8 text.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct KeyName {
  std::uint16_t code;
  std::string_view name;
};
constexpr std::array<KeyName, 46> kKeyNames{{
    {0, "A"},  {11, "B"}, {8, "C"},  {2, "D"},  {14, "E"}, {3, "F"},  {5, "G"},  {4, "H"},  {34, "I"},
    {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"},
    {1, "S"},  {17, "T"}, {32, "U"}, {9, "V"},  {13, "W"}, {7, "X"},  {16, "Y"}, {6, "Z"},
    {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
    {82, "0"}, {83, "1"}, {84, "2"}, {85, "3"}, {86, "4"}, {87, "5"}, {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"},
}};

// How long a report of one source waits for the other source's report of the
// same press. Both arrive within milliseconds; a user pressing a hotkey twice
// gives two reports from each source, paired one to one.
constexpr auto kSamePressWindow = std::chrono::seconds(1);

// Whether the other source reported this hotkey lately without its pair: then
// this report is the same press, and the pair is used up. Otherwise the report
// waits for its pair. Called under the hotkey map's lock.
bool reported_by_other_source(NodeToggle& nt, const std::string& hotkey, std::string_view source) {
  const auto now = nt.now();
  auto& presses = nt.UNPAIRED_PRESSES;
  std::erase_if(presses, [&](const auto& press) { return press.at > now || now - press.at > kSamePressWindow; });
  const auto pair = std::ranges::find_if(
      presses, [&](const auto& press) { return press.hotkey == hotkey && press.source != source; });
  if (pair != presses.end()) {
    presses.erase(pair);
    return true;
  }
  presses.push_back({hotkey, source, now});
  return false;
}

// Lookup, typing guard and counter under the hotkey map's lock; the event goes
// out after the lock is released.
void guarded_dispatch(NodeToggle& nt, const std::string& hotkey, std::string_view source) {
  bool emit = false;
  with_hotkey_map(nt, [&](const std::map<std::string, std::string>* map) {
    if (map == nullptr || !map->contains(hotkey)) return;
    if (char_count(hotkey) == 1 && focused_is_text_input(nt)) {
      log(nt, fmt::format("{} SKIP (typing): {}", source, hotkey));
      return;
    }
    if (reported_by_other_source(nt, hotkey, source)) {
      log(nt, fmt::format("{} SKIP (same press): {}", source, hotkey));
      return;
    }
    const std::uint64_t n = nt.EMIT_COUNTER.fetch_add(1, std::memory_order_relaxed) + 1;
    log(nt, fmt::format("{} EMIT #{}: {}", source, n, hotkey));
    emit = true;
  });
  if (emit) dispatch_hotkey(nt, hotkey);
}

// The helper runs only from a file that no other user could have changed.
Result<void> check_helper_file(const std::string& path) {
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) return fail("cannot read its metadata");
  if (!S_ISREG(file.st_mode)) return fail("not a regular file");
  if (file.st_uid != ::geteuid()) return fail("not owned by the current user");
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("writable by group or others");
  struct stat dir {};
  if (::stat(paths::app_support_dir().c_str(), &dir) != 0) return fail("its folder cannot be read");
  if ((dir.st_mode & S_IWOTH) != 0) return fail("its folder is writable by others");
  return {};
}

void open_settings(NodeToggle& nt, std::string_view pane_url, std::string_view log_text) {
  auto& opener = platform::url_opener();
  if (opener.open_detached(std::string(pane_url)) ||
      opener.open_detached("x-apple.systempreferences:com.apple.preference.security")) {
    log(nt, log_text);
  }
}

}  // namespace

void emit_event(NodeToggle& nt, std::string_view event, const OrderedJson& payload) {
  if (auto* events = nt.APP_HANDLE.get()) (void)events->emit(event, payload);
}

bool load_enabled() {
  auto text = files::read_file(paths::app_support_dir() + "/hotkey_enabled");
  if (!text || !is_valid_utf8(*text)) return true;
  return trim(*text) == "1";
}

void save_enabled(bool on) {
  (void)files::create_dir_all(paths::app_support_dir());
  (void)files::write_file(paths::app_support_dir() + "/hotkey_enabled", on ? "1" : "0");
}

std::string hotkeyd_path() { return paths::app_support_dir() + "/" + std::string(kHotkeydName); }

bool set_hotkey_enabled(NodeToggle& nt, EventSink* events, bool enabled) {
  set_enabled(nt, enabled);
  if (events != nullptr) (void)events->emit(program_events::kHotkeyEnabledChanged, OrderedJson(enabled));
  return enabled;
}

std::string build_mod_string(std::uint64_t flags) { return control_api::build_legacy_mod_string(flags); }

std::string_view key_name(std::uint16_t key_code) {
  for (const auto& entry : kKeyNames) {
    if (entry.code == key_code) return entry.name;
  }
  return {};
}

std::string_view key_name(const platform::KeyEvent& event) {
  return event.key_name.empty() ? key_name(event.key_code) : event.key_name;
}

void on_global_key_down(NodeToggle& nt, const platform::KeyEvent* event) {
  if (event == nullptr) return;
  const std::string mods = build_mod_string(event->modifier_flags);
  const auto front = platform::frontmost_app().frontmost();
  if (!front || !front->bundle_id) return;
  const std::string bundle = ascii_lowered(lossy_utf8(*front->bundle_id));
  if (bundle.find("blackmagic") == std::string::npos) {
    if (!nt.LOGGED_BUNDLE_ONCE.exchange(true, std::memory_order_relaxed)) {
      log(nt, monitor_words().other_front_prefix + bundle + "'");
    }
    return;
  }
  const std::string_view key = key_name(*event);
  if (key.empty()) return;
  guarded_dispatch(nt, mods.empty() ? std::string(key) : mods + "+" + std::string(key), monitor_words().source);
}

void start_key_monitor(NodeToggle& nt) {
  std::lock_guard lock(nt.key_monitor_lock);
  if (nt.KEY_MONITOR) return;
  auto started = platform::key_monitor().start([link = nt.key_monitor_link](const platform::KeyEvent& event) {
    std::lock_guard held(link->lock);
    if (link->target != nullptr) on_global_key_down(*link->target, &event);
  });
  if (!started) {
    log(nt, monitor_words().failed);
    return;
  }
  nt.KEY_MONITOR = true;
  log(nt, monitor_words().started);
}

void dispatch_hotkey(NodeToggle& nt, const std::string& hotkey) {
  auto* events = nt.APP_HANDLE.get();
  if (events == nullptr) return;
  if (nt.ENABLED.load(std::memory_order_relaxed)) {
    (void)events->emit(program_events::kGlobalHotkey, OrderedJson(hotkey));
    return;
  }
  (void)events->emit(program_events::kHotkeyMuted, OrderedJson(hotkey));
  log(nt, fmt::format("hotkey MUTED (master OFF): {}", hotkey));
}

void dispatch_legacy_hotkey_with_guard(NodeToggle& nt, const std::string& hotkey) {
  guarded_dispatch(nt, hotkey, "hotkeyd");
}

bool focused_is_text_input(NodeToggle& nt) {
  auto& ax = platform::accessibility();
  if (!ax.is_process_trusted()) return false;
  const auto front = platform::frontmost_app().frontmost();
  if (!front || front->pid <= 0) return false;
  auto focused = ax.focused_element(front->pid);
  if (!focused || !*focused) {
    const int code = focused ? 0 : focused.error();
    const std::uint32_t bit = 1u << (static_cast<unsigned>(code) % 32u);
    if (!monitor_words().unknown_field_once ||
        (nt.LOGGED_UNREADABLE_FIELD.fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
      log(nt, unknown_field_line(code));
    }
    return false;
  }
  if (const auto role = (*focused)->role()) log(nt, fmt::format("text_guard: focused role = \"{}\"", *role));
  return element_is_text(nt, **focused, 0);
}

bool element_is_text(NodeToggle& nt, platform::AxElement& element, std::uint64_t depth) {
  const std::string role = element.role().value_or("?");
  const bool settable = element.value_settable();
  auto children = element.children();
  log(nt, fmt::format("text_guard: d={} role={} settable={} children={}", depth, role, settable, children.size()));
  if (role == "AXTextArea" || role == "AXComboBox" || role == "AXSearchField" || role == "AXTextField" || settable) {
    return true;
  }
  if (depth <= 1) {
    for (auto& child : children) {
      if (child && element_is_text(nt, *child, depth + 1)) return true;
    }
  }
  return false;
}

void spawn_hotkeyd(NodeToggle& nt) {
  (void)platform::process_matcher().kill_all(std::string(kHotkeydName));
  const std::string path = lossy_utf8(hotkeyd_path());
  struct stat st {};
  if (::stat(hotkeyd_path().c_str(), &st) != 0) {
    log(nt, fmt::format("spawn_hotkeyd: binary not found at {}", path));
    return;
  }
  if (auto checked = check_helper_file(hotkeyd_path()); !checked) {
    log(nt, fmt::format("spawn_hotkeyd: refused {}: {}", path, checked.error()));
    return;
  }
  // The helper shares our environment, working folder and standard streams.
  auto pid = nt.runner().spawn_detached({.argv = {hotkeyd_path()}, .inherit_stdio = true});
  if (!pid) {
    log(nt, fmt::format("spawn_hotkeyd failed: {}", pid.error()));
    return;
  }
  log(nt, fmt::format("hotkeyd spawned (pid={})", *pid));
}

void start(NodeToggle& nt, EventSink* events) {
  nt.APP_HANDLE.set(events);
  nt.ENABLED.store(load_enabled(), std::memory_order_relaxed);
  log(nt, fmt::format("startup: master_switch={}", on_off(nt.ENABLED.load(std::memory_order_relaxed))));
  log(nt, startup_permission_text());
  if (const auto front = platform::frontmost_app().frontmost()) {
    if (const std::string line = startup_frontmost_text(*front); !line.empty()) log(nt, line);
  }
  start_helper(nt);
  control_api::start_http_server(nt);
  start_key_monitor(nt);
}

bool set_enabled(NodeToggle& nt, bool enabled) {
  if (nt.ENABLED.load(std::memory_order_relaxed) == enabled) return enabled;
  nt.ENABLED.store(enabled, std::memory_order_relaxed);
  save_enabled(enabled);
  log(nt, fmt::format("master switch -> {}", on_off(enabled)));
  if (enabled) {
    start_helper(nt);
    control_api::start_http_server(nt);
    start_key_monitor(nt);
  }
  return enabled;
}

std::pair<bool, bool> macos_check_system_permissions(NodeToggle& nt) {
  const bool trusted = platform::accessibility().is_process_trusted();
  const bool running = platform::process_matcher().is_running(std::string(kHotkeydName)).value_or(false);
  log(nt, fmt::format("sys_perms: acc={} input_mon={}", trusted, running));
  return {trusted, running};
}

void macos_open_accessibility_settings(NodeToggle& nt) {
  open_settings(nt, "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                "opened Accessibility settings");
}

void macos_open_input_monitoring_settings(NodeToggle& nt) {
  open_settings(nt, "x-apple.systempreferences:com.apple.preference.security?Privacy_InputMonitoring",
                "opened Input Monitoring settings");
}

}  // namespace ivra::node::global_hotkey
