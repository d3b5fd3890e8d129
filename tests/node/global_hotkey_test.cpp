#include "node/global_hotkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "node/control_api.h"
#include "node_fixture.h"
#include "platform/process_match.h"
#include "support/fake_hotkey_platform.h"

namespace ivra::testing {
namespace {

namespace fs = std::filesystem;
namespace gh = node::global_hotkey;
using Events = std::vector<std::pair<std::string, std::string>>;
using platform::kFlagCapsLock;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagNumericPad;
using platform::kFlagOption;
using platform::kFlagShift;

constexpr std::uint16_t kKeyA = 0, kKeyK = 40, kMain3 = 20, kPad3 = 85, kF5 = 96, kSpace = 49, kReturn = 36,
                        kEquals = 24, kLeft = 123;

const gh::MonitorWords& words() { return gh::monitor_words(); }

class Hotkeys : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    nt().APP_HANDLE.set(&app_);
    ASSERT_NO_FATAL_FAILURE(sync_fixture_groups());
    gh::start_key_monitor(nt());
  }
  void sync_fixture_groups() {
    ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([
      {"id":"1","hk":"Cmd+Shift+3","enabled":true,"sel":{}},
      {"id":"2","hk":"K","enabled":true,"sel":{}},
      {"id":"3","hk":"Cmd+Opt+K","enabled":true,"sel":{}},
      {"id":"4","hk":"Cmd+Ctrl+Opt+Shift+A","enabled":true,"sel":{}},
      {"id":"5","hk":"F5","enabled":true,"sel":{}}])")}}));
  }
  Events hotkeys(std::initializer_list<std::string> keys, std::string_view event = "global-hotkey") {
    Events out;
    for (const auto& key : keys) out.emplace_back(std::string(event), to_compact(Json(key)));
    return out;
  }
  std::shared_ptr<FakeElement> element(std::string role, bool settable = false) {
    return std::make_shared<FakeElement>(std::move(role), settable);
  }
  node::NodeToggle::Seams seams() override {
    auto seams = NodeTest::seams();
    seams.clock = [this] { return now_; };
    return seams;
  }
  // Moves the clock on past the time in which the key monitor's and the
  // helper's reports of one hotkey count as one press.
  void later() { now_ += std::chrono::seconds(2); }

  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  ScopedHotkeyPlatform fakes_;
  FakeAppHandle app_;
};

TEST_F(Hotkeys, KeyNamesAndModifierOrder) {
  fakes_.monitor.press(kPad3, kFlagCommand | kFlagShift | kFlagNumericPad);
  fakes_.monitor.press(kMain3, kFlagShift | kFlagCommand);
  fakes_.monitor.press(kKeyA, kFlagShift | kFlagOption | kFlagControl | kFlagCommand);
  fakes_.monitor.press(kKeyK, kFlagCapsLock | 0x800000);
  for (const auto code : {kF5, kSpace, kReturn, kEquals, kLeft}) fakes_.monitor.press(code);
  fakes_.monitor.press(kKeyA);  // no group has it
  EXPECT_EQ(app_.events(), hotkeys({"Cmd+Shift+3", "Cmd+Shift+3", "Cmd+Ctrl+Opt+Shift+A", "K"}));
  EXPECT_TRUE(logged("global_hotkey", words().source + " EMIT #1: Cmd+Shift+3"));
  EXPECT_TRUE(logged("global_hotkey", words().source + " EMIT #4: K"));
  EXPECT_EQ(gh::build_mod_string(0), "");
}

// A key named by its position goes out under that name, whatever its code.
TEST_F(Hotkeys, KeysNamedByPositionReachTheirGroups) {
  ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([
    {"id":"1","hk":"F1","enabled":true,"sel":{}},
    {"id":"2","hk":"Ctrl+1","enabled":true,"sel":{}},
    {"id":"3","hk":"Cmd+Opt+ArrowUp","enabled":true,"sel":{}},
    {"id":"4","hk":"Shift+Minus","enabled":true,"sel":{}},
    {"id":"5","hk":"Ctrl+Space","enabled":true,"sel":{}}])")}}));
  fakes_.monitor.press_named("F1");
  fakes_.monitor.press_named("1", kFlagControl);
  fakes_.monitor.press_named("ArrowUp", kFlagCommand | kFlagOption);
  fakes_.monitor.press_named("Minus", kFlagShift);
  fakes_.monitor.press_named("Space", kFlagControl);
  fakes_.monitor.press_named("Equal", kFlagShift);  // no group has it
  EXPECT_EQ(app_.events(), hotkeys({"F1", "Ctrl+1", "Cmd+Opt+ArrowUp", "Shift+Minus", "Ctrl+Space"}));
}

TEST_F(Hotkeys, OnlyResolveFrontmostCountsAndTheMismatchIsLoggedOnce) {
  fakes_.front.app = platform::FrontApp{"Com.Apple.Finder", 7};
  fakes_.monitor.press(kKeyK);
  fakes_.front.app = platform::FrontApp{"org.other.App", 8};
  fakes_.monitor.press(kKeyK);
  fakes_.front.app = platform::FrontApp{std::nullopt, 9};
  fakes_.monitor.press(kKeyK);
  fakes_.front.app.reset();
  fakes_.monitor.press(kKeyK);
  gh::on_global_key_down(nt(), nullptr);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(logged("global_hotkey", words().other_front_prefix + "com.apple.finder'"));
  EXPECT_EQ(log_text().find(words().other_front_prefix + "org.other.app'"),
            std::string::npos);
  // The helper's route has no frontmost test.
  gh::dispatch_legacy_hotkey_with_guard(nt(), "K");
  EXPECT_EQ(app_.events(), hotkeys({"K"}));
  EXPECT_TRUE(logged("global_hotkey", "hotkeyd EMIT #1: K"));
}

TEST_F(Hotkeys, TheTypingGuardStopsBareKeysWithinTwoLevels) {
  struct Case {
    std::string label;
    std::shared_ptr<FakeElement> focused;
    bool typing;
  };
  auto depth2 = element("AXGroup");
  auto child = element("AXScrollArea");
  child->add(element("AXTextField"));
  depth2->add(element("AXButton")).add(child);
  auto depth3 = element("AXGroup");
  auto level1 = element("AXGroup");
  auto level2 = element("AXGroup");
  level2->add(element("AXTextField"));
  level1->add(level2);
  depth3->add(level1);
  const std::vector<Case> cases = {
      {"text field", element("AXTextField"), true},
      {"combo box", element("AXComboBox"), true},
      {"settable value", element("AXGroup", true), true},
      {"grandchild", depth2, true},
      {"great-grandchild", depth3, false},
      {"button", element("AXButton"), false},
      {"no focused element", nullptr, false},
  };
  for (const auto& c : cases) {
    fakes_.ax.focused = c.focused;
    const auto before = app_.events().size();
    later();
    fakes_.monitor.press(kKeyK);
    fakes_.monitor.press(kKeyK, kFlagCommand | kFlagOption);  // never guarded
    later();  // a press of its own, not the helper's report of the one above
    gh::dispatch_legacy_hotkey_with_guard(nt(), "K");
    const auto events = app_.events();
    const Events fired(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    EXPECT_EQ(fired, c.typing ? hotkeys({"Cmd+Opt+K"}) : hotkeys({"K", "Cmd+Opt+K", "K"})) << c.label;
  }
  EXPECT_TRUE(logged("global_hotkey", words().source + " SKIP (typing): K"));
  EXPECT_TRUE(logged("global_hotkey", "hotkeyd SKIP (typing): K"));
  EXPECT_TRUE(logged("global_hotkey", "text_guard: focused role = \"AXGroup\""));
  EXPECT_TRUE(logged("global_hotkey", "text_guard: d=2 role=AXTextField settable=false children=0"));
  EXPECT_TRUE(logged("global_hotkey", gh::unknown_field_line(fakes_.ax.error_code)));
  // Without accessibility trust the guard answers "not typing" at once.
  fakes_.ax.trusted = false;
  fakes_.ax.focused = element("AXTextField");
  later();
  fakes_.monitor.press(kKeyK);
  EXPECT_EQ(app_.events().back(), hotkeys({"K"}).front());
}

// While the helper runs, a press made in Resolve is reported by the key
// monitor and by the helper, in either order, and goes out once; presses
// reported by one source alone go out each time.
TEST_F(Hotkeys, APressReportedByBothSourcesGoesOutOnce) {
  const auto monitor = [&](std::uint64_t flags = 0) { fakes_.monitor.press(kKeyK, flags); };
  const auto helper = [&] { gh::dispatch_legacy_hotkey_with_guard(nt(), "K"); };
  struct Case {
    std::string label;
    std::function<void()> reports;
    Events expected;
  };
  const std::vector<Case> cases = {
      {"monitor, then helper", [&] { monitor(); helper(); }, hotkeys({"K"})},
      {"helper, then monitor", [&] { helper(); monitor(); }, hotkeys({"K"})},
      {"two presses, reports interleaved", [&] { monitor(); monitor(); helper(); helper(); }, hotkeys({"K", "K"})},
      {"two presses, the monitor alone", [&] { monitor(); monitor(); }, hotkeys({"K", "K"})},
      {"two presses, the helper alone", [&] { helper(); helper(); }, hotkeys({"K", "K"})},
      {"another hotkey", [&] { monitor(kFlagCommand | kFlagOption); helper(); }, hotkeys({"Cmd+Opt+K", "K"})},
      {"the helper's report of a later press elsewhere", [&] { monitor(); later(); helper(); }, hotkeys({"K", "K"})},
  };
  for (const auto& c : cases) {
    later();
    const auto before = static_cast<std::ptrdiff_t>(app_.events().size());
    c.reports();
    const auto events = app_.events();
    EXPECT_EQ(Events(events.begin() + before, events.end()), c.expected) << c.label;
  }
  EXPECT_TRUE(logged("global_hotkey", "hotkeyd SKIP (same press): K"));
  EXPECT_TRUE(logged("global_hotkey", words().source + " SKIP (same press): K"));
}

TEST_F(Hotkeys, MutedWhenTheSwitchIsOffAndSilentWithoutHandle) {
  nt().ENABLED.store(false);
  fakes_.monitor.press(kKeyK);
  EXPECT_EQ(app_.events(), hotkeys({"K"}, "hotkey-muted"));
  EXPECT_TRUE(logged("global_hotkey", words().source + " EMIT #1: K"));
  EXPECT_TRUE(logged("global_hotkey", "hotkey MUTED (master OFF): K"));
  // A node toggle that has not been started has no handle to send through.
  start_process();
  ASSERT_NO_FATAL_FAILURE(sync_fixture_groups());
  gh::dispatch_legacy_hotkey_with_guard(nt(), "K");
  EXPECT_TRUE(logged("global_hotkey", "hotkeyd EMIT #1: K"));
  EXPECT_EQ(app_.events().size(), 1u);
}

TEST_F(Hotkeys, NothingBeforeTheFirstSync) {
  start_process();
  nt().APP_HANDLE.set(&app_);
  gh::start_key_monitor(nt());
  fakes_.monitor.press(kKeyK);
  gh::dispatch_legacy_hotkey_with_guard(nt(), "K");
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Hotkeys, TheMonitorIsRegisteredOnceAndRetriedAfterARefusal) {
  gh::start_key_monitor(nt());
  EXPECT_EQ(fakes_.monitor.handlers.size(), 1u);
  fakes_.monitor.press(kKeyK);
  EXPECT_EQ(app_.events().size(), 1u);

  start_process();
  FakeKeyMonitor refusing;
  refusing.refuse = true;
  platform::set_key_monitor_for_testing(&refusing);
  gh::start_key_monitor(nt());
  EXPECT_TRUE(logged("global_hotkey", words().failed));
  refusing.refuse = false;
  nt().ENABLED.store(false);
  gh::set_enabled(nt(), true);  // switching on registers it now
  EXPECT_EQ(refusing.handlers.size(), 1u);
  platform::set_key_monitor_for_testing(&fakes_.monitor);
}

TEST_F(Hotkeys, TheStoredSwitch) {
  const auto file = data_dir() / "hotkey_enabled";
  struct Case {
    std::optional<std::string> text;
    bool on;
  };
  const Case cases[] = {{"1", true}, {"1\n", true}, {" 1 ", true}, {std::nullopt, true}, {"\xFF", true},
                        {"0", false}, {"", false},  {"11", false}, {"true", false}};
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.text) write_text(file, *c.text);
    EXPECT_EQ(gh::load_enabled(), c.on) << (c.text ? *c.text : "missing");
  }
}

TEST_F(Hotkeys, SetHotkeyEnabledCommand) {
  const auto file = data_dir() / "hotkey_enabled";
  fs::remove(file);
  std::vector<bool> menu;
  auto answer = run_command("set_hotkey_enabled", Json{{"enabled", false}}, &app_, [&](bool on) { menu.push_back(on); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, OrderedJson(false));
  EXPECT_EQ(read_text(file), "0");
  EXPECT_TRUE(logged("global_hotkey", "master switch -> OFF"));
  EXPECT_EQ(*run_command("get_hotkey_enabled", Json::object()), OrderedJson(false));

  // The same value again: nothing written or logged, the event still goes out.
  fs::remove(file);
  ASSERT_TRUE(run_command("set_hotkey_enabled", Json{{"enabled", false}}, &app_, [&](bool on) { menu.push_back(on); }));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(count_logged("global_hotkey", "master switch -> OFF"), 1u);
  EXPECT_EQ(app_.events(), (Events{{"hotkey-enabled-changed", "false"}, {"hotkey-enabled-changed", "false"}}));
  EXPECT_EQ(menu, (std::vector<bool>{false, false}));
}

TEST_F(Hotkeys, MacosPermissionsAndSettingsLinks) {
  fakes_.ax.trusted = false;
  fakes_.processes.running["ivra-node-hotkeyd"] = true;
  EXPECT_EQ(gh::macos_check_system_permissions(nt()), std::make_pair(false, true));
  EXPECT_TRUE(logged("global_hotkey", "sys_perms: acc=false input_mon=true"));
  fakes_.processes.unavailable = true;
  EXPECT_EQ(gh::macos_check_system_permissions(nt()), std::make_pair(false, false));

  gh::macos_open_input_monitoring_settings(nt());
  EXPECT_EQ(fakes_.opener.opened,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_InputMonitoring"});
  EXPECT_TRUE(logged("global_hotkey", "opened Input Monitoring settings"));
  fakes_.opener.opened.clear();
  fakes_.opener.failures = 1;
  gh::macos_open_accessibility_settings(nt());
  EXPECT_EQ(fakes_.opener.opened,
            (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                      "x-apple.systempreferences:com.apple.preference.security"}));
  EXPECT_TRUE(logged("global_hotkey", "opened Accessibility settings"));
  fakes_.opener.failures = 2;
  gh::macos_open_input_monitoring_settings(nt());
  EXPECT_EQ(count_logged("global_hotkey", "opened Input Monitoring settings"), 1u);
}

// On Linux the in-process monitor needs no grant: X11 sessions report both
// permissions, Wayland ones report that keys of other programs cannot be
// watched, whatever the helper and the accessibility fake say. No settings
// address is ever handed to the opener.
TEST_F(Hotkeys, LinuxPermissionsFollowTheSessionAndOpenNothing) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    const char* answer;
  };
  const Case cases[] = {
      {nullptr, nullptr, "[true,true]"},      {"x11", nullptr, "[true,true]"},
      {"x11", "wayland-0", "[true,true]"},    {"tty", nullptr, "[true,true]"},
      {"wayland", nullptr, "[true,false]"},   {nullptr, "wayland-0", "[true,false]"},
      {"", "wayland-0", "[true,false]"},
  };
  const auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  const std::string saved_type = std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "";
  const std::string saved_display = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  fakes_.ax.trusted = false;
  fakes_.processes.unavailable = true;
  for (const auto& c : cases) {
    put("XDG_SESSION_TYPE", c.session_type);
    put("WAYLAND_DISPLAY", c.wayland_display);
    EXPECT_EQ(to_compact(*run_command("check_system_permissions", Json::object())), c.answer)
        << (c.session_type ? c.session_type : "-") << " / " << (c.wayland_display ? c.wayland_display : "-");
  }
  put("XDG_SESSION_TYPE", saved_type.empty() ? nullptr : saved_type.c_str());
  put("WAYLAND_DISPLAY", saved_display.empty() ? nullptr : saved_display.c_str());

  // What the monitor observed decides on Wayland: XWayland hands raw keys to
  // an X client while an X window such as Resolve's is in front.
  EXPECT_TRUE(platform::global_keys_watchable(false, false));
  EXPECT_TRUE(platform::global_keys_watchable(false, true));
  EXPECT_TRUE(platform::global_keys_watchable(true, true));
  EXPECT_FALSE(platform::global_keys_watchable(true, false));

  ASSERT_TRUE(run_command("open_input_monitoring_settings", Json::object()));
  ASSERT_TRUE(run_command("open_accessibility_settings", Json::object()));
  EXPECT_TRUE(fakes_.opener.opened.empty());
  EXPECT_EQ(count_logged("global_hotkey", "key settings: this desktop has none to open"), 2u);
}

TEST_F(Hotkeys, StartUpWithoutHelperAndAHelperThatIsRefused) {
  write_text(data_dir() / "hotkey_enabled", "0");
  start_process();
  gh::start(nt(), &app_);
  EXPECT_FALSE(nt().ENABLED.load());
  EXPECT_EQ(nt().APP_HANDLE.get(), &app_);
  EXPECT_TRUE(logged("global_hotkey", "startup: master_switch=OFF"));
  EXPECT_TRUE(logged("global_hotkey", gh::startup_permission_text()));
  EXPECT_TRUE(logged("global_hotkey", "startup: frontmost_window_class=\"resolve\""));
  // Linux has no helper: none is looked for, started or stopped.
  EXPECT_EQ(log_text().find("spawn_hotkeyd"), std::string::npos);
  EXPECT_TRUE(fakes_.processes.kills.empty());
  EXPECT_TRUE(node::control_api::is_serving(nt()));
  EXPECT_EQ(fakes_.monitor.starts, 2);  // the fresh node toggle registers its own

  // A second handle is dropped.
  FakeAppHandle other;
  nt().APP_HANDLE.set(&other);
  EXPECT_EQ(nt().APP_HANDLE.get(), &app_);

  // The macOS helper's start: none found, then one that others could have
  // changed is not started.
  gh::spawn_hotkeyd(nt());
  EXPECT_TRUE(logged("global_hotkey", "spawn_hotkeyd: binary not found at " + gh::hotkeyd_path()));
  EXPECT_EQ(fakes_.processes.kills, std::vector<std::string>{"ivra-node-hotkeyd"});
  write_text(gh::hotkeyd_path(), "#!/bin/sh\nexit 0\n");
  ::chmod(gh::hotkeyd_path().c_str(), 0777);
  gh::spawn_hotkeyd(nt());
  EXPECT_TRUE(logged("global_hotkey", "spawn_hotkeyd: refused " + gh::hotkeyd_path() + ": writable by group or others"));
  ::chmod(gh::hotkeyd_path().c_str(), 0755);
  ::chmod(data_dir().c_str(), 0777);
  gh::spawn_hotkeyd(nt());
  EXPECT_TRUE(logged("global_hotkey", "spawn_hotkeyd: refused " + gh::hotkeyd_path() + ": its folder is writable by others"));
  ::chmod(data_dir().c_str(), 0755);
}

// On Linux the guard that cannot see Resolve's focused field says why once
// per reason, and lets every bare key through.
TEST_F(Hotkeys, AGuardThatCannotReadTheFieldSaysWhyOncePerReason) {
  using platform::AxUnreadable;
  fakes_.ax.focused = nullptr;
  const AxUnreadable reasons[] = {AxUnreadable::kNoBus, AxUnreadable::kNoBus, AxUnreadable::kNotPublished,
                                  AxUnreadable::kNoBus, AxUnreadable::kTimedOut, AxUnreadable::kNoFocus};
  for (const auto reason : reasons) {
    fakes_.ax.error_code = static_cast<int>(reason);
    later();
    fakes_.monitor.press(kKeyK);
  }
  EXPECT_EQ(app_.events().size(), std::size(reasons));
  for (const auto reason : {AxUnreadable::kNoBus, AxUnreadable::kNotPublished, AxUnreadable::kTimedOut,
                            AxUnreadable::kNoFocus}) {
    const std::string line = gh::unknown_field_line(static_cast<int>(reason));
    EXPECT_NE(line.find(platform::ax_unreadable_text(static_cast<int>(reason))), std::string::npos) << line;
    EXPECT_EQ(count_logged("global_hotkey", line), 1u) << line;
  }
}

// A start on Linux, with Resolve in front and its field out of sight, names
// nothing of macOS: no helper, no bundle identifier, no macOS error number.
TEST_F(Hotkeys, ALinuxStartLogsNoMacosTrace) {
  start_process();
  ASSERT_NO_FATAL_FAILURE(sync_fixture_groups());
  gh::start(nt(), &app_);
  fakes_.ax.focused = nullptr;
  fakes_.monitor.press(kKeyK);
  gh::set_enabled(nt(), false);
  gh::set_enabled(nt(), true);
  ASSERT_TRUE(run_command("check_system_permissions", Json::object()));
  const std::string log = log_text();
  EXPECT_EQ(count_logged("global_hotkey",
                         "hotkeys: keys pressed in Resolve are heard by the X11 key monitor of this program; no helper runs"),
            1u);
  for (const char* trace : {"hotkeyd", "bundle", "-25212", "err=", "NSEvent"}) {
    EXPECT_EQ(log.find(trace), std::string::npos) << trace << " in:\n" << log;
  }
}

// The stand-in helper end to end, as the macOS start drives it: spawned,
// found by its exact name, replaced by a new start, and its key reports reach
// the front-end through the helper's route.
class HotkeyHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::paths::set_roots_for_testing({.home = home_.path()});
    nt_ = std::make_unique<node::NodeToggle>(node::NodeToggle::Seams{.port = 0});
    node::logger::init(*nt_);
    platform::set_process_matcher_for_testing(nullptr);  // the real /proc matcher

    fs::create_directories(node::paths::app_support_dir());
    fs::copy_file(fs::path(IVRA_BINARY_DIR) / "stand-ins" / "hotkeyd" / "ivra-node-hotkeyd", gh::hotkeyd_path());
    ::chmod(gh::hotkeyd_path().c_str(), 0755);
    ASSERT_TRUE(node::control_api::start_http_server(*nt_));
    ::setenv("IVRA_HOTKEYD_PORT", std::to_string(node::control_api::port(*nt_)).c_str(), 1);
    ASSERT_TRUE(run_command(*nt_, "sync_groups", Json{{"groups", Json::parse(R"([{"id":"g","hk":"Ctrl+J","enabled":true,"sel":{}}])")}}));
    gh::start(*nt_, &app_);
    // Linux starts no helper itself; the macOS start is driven here.
    gh::spawn_hotkeyd(*nt_);
  }

  void TearDown() override {
    (void)platform::process_matcher().kill_all("ivra-node-hotkeyd");
    ::unsetenv("IVRA_HOTKEYD_PORT");
    nt_.reset();
    platform::paths::set_roots_for_testing({});
  }

  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  TempDir home_;
  ScopedHotkeyPlatform fakes_;
  FakeAppHandle app_;
  std::unique_ptr<node::NodeToggle> nt_;
};

TEST_F(HotkeyHelper, SpawnDetectAndRestart) {
  const auto first = platform::find_processes_exact("ivra-node-hotkeyd");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(gh::macos_check_system_permissions(*nt_), std::make_pair(true, true));

  // Switching off and on leaves the helper alone on Linux; a new start
  // replaces the running one.
  gh::set_enabled(*nt_, false);
  gh::set_enabled(*nt_, true);
  EXPECT_EQ(platform::find_processes_exact("ivra-node-hotkeyd"), first);
  EXPECT_EQ(fakes_.monitor.starts, 1);
  gh::spawn_hotkeyd(*nt_);
  const auto second = platform::find_processes_exact("ivra-node-hotkeyd");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  const std::string log = read_text(fs::path(node::paths::app_support_dir()) / "nodetoggle.log");
  EXPECT_EQ(log.find("HTTP server bind attempt"), std::string::npos);

  ASSERT_TRUE(platform::process_matcher().kill_all("ivra-node-hotkeyd"));
  EXPECT_TRUE(platform::find_processes_exact("ivra-node-hotkeyd").empty());
  EXPECT_EQ(gh::macos_check_system_permissions(*nt_), std::make_pair(true, false));
}

TEST_F(HotkeyHelper, AKeyPressReachesTheFrontEnd) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display for the helper to watch";
  ASSERT_EQ(platform::find_processes_exact("ivra-node-hotkeyd").size(), 1u);
  // The helper says nothing once it watches the display, and on a loaded
  // machine that can take a while: Ctrl+J is pressed again until one arrives.
  bool arrived = false;
  for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
    ASSERT_EQ(std::system("xdotool key ctrl+j"), 0);
    for (int i = 0; i < 10 && !arrived; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      arrived = !app_.events().empty();
    }
  }
  ASSERT_TRUE(arrived);
  const Events events = app_.events();
  for (const auto& event : events) EXPECT_EQ(event, (Events::value_type{"global-hotkey", "\"Ctrl+J\""}));
}

}  // namespace
}  // namespace ivra::testing
