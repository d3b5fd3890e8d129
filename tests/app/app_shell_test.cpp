// The application's hooks on the shell, against fakes of the shell's windows,
// native look and menu-bar item.

#include "app/app_shell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "base/files.h"
#include "node/global_hotkey.h"
#include "node/node_fixture.h"
#include "node/service.h"
#include "support/fake_hotkey_platform.h"
#include "support/fake_process_runner.h"
#include "support/temp_dir.h"

namespace ivra::app {
namespace {

namespace look = desktop::look;
using testing::FakeProcessRunner;
using testing::read_text;
using testing::ScopedProcessRunner;
using testing::TempDir;

// Windows by label with their state; every operation is recorded.
class FakeShell final : public desktop::AppHandle {
 public:
  struct Win {
    bool visible = true;
    bool minimized = false;
    bool visible_query_fails = false;
    bool minimized_query_fails = false;
  };

  Result<void> emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), to_compact(payload));
    return {};
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex);
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows) labels.push_back(label);
    return labels;
  }
  Result<void> show_window(std::string_view label) override {
    return act("show", label, [](Win& w) { w.visible = true; });
  }
  Result<void> hide_window(std::string_view label) override {
    return act("hide", label, [](Win& w) { w.visible = false; });
  }
  Result<void> focus_window(std::string_view label) override {
    return act("focus", label, [](Win&) {});
  }
  Result<void> minimize_window(std::string_view label) override {
    return act("minimize", label, [](Win& w) { w.minimized = true; });
  }
  Result<void> unminimize_window(std::string_view label) override {
    return act("unminimize", label, [](Win& w) { w.minimized = false; });
  }
  Result<bool> is_window_visible(std::string_view label) const override {
    std::lock_guard lock(mutex);
    const auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second.visible_query_fails) return fail("no answer");
    return it->second.visible;
  }
  Result<bool> is_window_minimized(std::string_view label) const override {
    std::lock_guard lock(mutex);
    const auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second.minimized_query_fails) return fail("no answer");
    return it->second.minimized;
  }
  Result<void> set_window_size(std::string_view label, int width, int height) override {
    return act(fmt::format("size {}x{}", width, height), label, [](Win&) {});
  }
  Result<void> center_window(std::string_view label) override { return act("center", label, [](Win&) {}); }
  Result<desktop::MonitorInfo> window_monitor(std::string_view) const override {
    if (!monitor) return fail("no monitor");
    return *monitor;
  }
  void exit(int code) override { exit_code = code; }

  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex);
    return ops;
  }

  mutable std::mutex mutex;
  std::map<std::string, Win> windows;
  std::vector<std::string> ops;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<desktop::MonitorInfo> monitor;
  std::optional<int> exit_code;

 private:
  template <typename F>
  Result<void> act(const std::string& op, std::string_view label, F change) {
    std::lock_guard lock(mutex);
    const auto it = windows.find(std::string(label));
    ops.push_back(op + " " + std::string(label));
    if (it == windows.end()) return fail("window not found");
    change(it->second);
    return {};
  }
};

class FakeTray final : public desktop::Tray {
 public:
  FakeTray(const desktop::TrayConfig& config, const bool& shown) : shown_(shown) {
    for (const auto& item : config.items) {
      if (!item.separator) texts[item.id] = item.text;
    }
  }
  bool shown() const override {
    ++blocking_asks;
    return shown_;
  }
  // Answers at once, or keeps the question for the test to answer later.
  void query_shown(std::function<void(bool)> done) const override {
    if (defer) {
      pending.push_back(std::move(done));
    } else {
      done(shown_);
    }
  }
  Result<void> set_item_text(std::string_view id, std::string_view text) override {
    const auto it = texts.find(std::string(id));
    if (it == texts.end()) return fail("no item");
    it->second = text;
    return {};
  }
  Result<std::string> item_text(std::string_view id) const override {
    const auto it = texts.find(std::string(id));
    if (it == texts.end()) return fail("no item");
    return it->second;
  }
  std::map<std::string, std::string> texts;
  bool defer = false;
  mutable std::vector<std::function<void(bool)>> pending;
  mutable int blocking_asks = 0;

 private:
  const bool& shown_;
};

// A shell of fakes: windows, their native look models and the menu-bar item.
struct Fixture {
  Fixture() {
    hooks.app = &app;
    hooks.services = &services;
    services.node_toggle = &own_node_toggle;
    hooks.native_window = [this](std::string_view label) -> look::NativeWindow* {
      const auto it = looks.find(std::string(label));
      return it == looks.end() ? nullptr : it->second.get();
    };
    hooks.create_tray = [this](desktop::TrayConfig config) -> Result<std::unique_ptr<desktop::Tray>> {
      tray_config = config;
      if (tray_error) return fail(*tray_error);
      auto tray = std::make_unique<FakeTray>(config, tray_shown);
      built_tray = tray.get();
      return std::unique_ptr<desktop::Tray>(std::move(tray));
    };
    hooks.tray_icon_dir = icons.path();
    hooks.show_delay = std::chrono::milliseconds(1);
  }
  ~Fixture() { release_tray_menu(); }

  void add_window(const std::string& label, FakeShell::Win state = {}, bool native = true) {
    app.windows[label] = state;
    if (native) looks[label] = look::standard_window_model({1200, 950});
  }
  look::ModelWindow& model(const std::string& label) { return *looks.at(label); }
  Result<void> build_tray() { return build_tray_menu(hooks); }
  // Whether the desktop shows the built item.
  bool tray_shown = true;
  FakeTray* built_tray = nullptr;

  FakeShell app;
  CommandServices services;
  AppShell hooks;
  std::map<std::string, std::unique_ptr<look::ModelWindow>> looks;
  TempDir icons;
  std::optional<desktop::TrayConfig> tray_config;
  std::optional<std::string> tray_error;
  // Ends before the hooks' event sink does; a test may point services at
  // another one.
  node::NodeToggle own_node_toggle{{.port = 0}};
};

bool rounded(look::ModelView* view) {
  return view->model_layer() != nullptr && view->model_layer()->corner_radius == 30.0 &&
         view->model_layer()->masks_to_bounds == true;
}

TEST(WindowLabels, PopoutsAreTheLabelsWithTheFullPrefix) {
  const std::pair<std::string_view, bool> cases[] = {
      {"ivra-popout-admin", true}, {"ivra-popout-plugin-detail", true}, {"ivra-popout-", true},
      {"ivra-popout", false},      {"main", false},                    {"IVRA-POPOUT-admin", false},
      {"", false},                 {"x-ivra-popout-admin", false}};
  for (const auto& [label, popout] : cases) EXPECT_EQ(is_popout_label(label), popout) << label;
}

TEST(WindowEvents, LookIsReappliedOnResizeScaleFocusAndPageLoad) {
  using Kind = desktop::WindowEventKind;
  struct Case {
    std::string label;
    Kind kind;
    bool rounded;
    bool buttons_moved;
  };
  const Case cases[] = {
      {"main", Kind::Resized, true, true},
      {"main", Kind::ScaleFactorChanged, true, true},
      {"main", Kind::Focused, true, true},
      {"main", Kind::PageLoaded, true, true},
      {"main", Kind::Unfocused, false, false},
      {"ivra-popout-article", Kind::Resized, true, false},
      {"ivra-popout-article", Kind::Focused, true, false},
      {"ivra-popout-article", Kind::PageLoaded, true, false},
      {"ivra-popout-article", Kind::Unfocused, false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_window(c.label);
    desktop::WindowEvent event{c.kind};
    handle_window_event(f.hooks, c.label, event);
    auto& w = f.model(c.label);
    const std::string what = c.label + " kind " + std::to_string(static_cast<int>(c.kind));
    EXPECT_EQ(rounded(w.content), c.rounded) << what;
    EXPECT_EQ(rounded(static_cast<look::ModelView*>(w.content->superview())), c.rounded) << what;
    EXPECT_EQ(w.shadow_invalidations, c.rounded ? 1 : 0) << what;
    EXPECT_EQ(w.close->frame().origin.x, c.buttons_moved ? 24.0 : 7.0) << what;
    EXPECT_TRUE(f.app.operations().empty()) << what;
  }
}

TEST(WindowEvents, ButtonsMoveInwardsWithTheSystemSpacingAndTheBarAnchoredToTheTop) {
  Fixture f;
  f.add_window("main");
  // Resized twice: the result is the same, not moved further.
  for (int i = 0; i < 2; ++i) {
    desktop::WindowEvent event{desktop::WindowEventKind::Resized};
    handle_window_event(f.hooks, "main", event);
  }
  auto& w = f.model("main");
  EXPECT_EQ(w.close->frame().origin.x, 24.0);
  EXPECT_EQ(w.miniaturize->frame().origin.x, 44.0);
  EXPECT_EQ(w.zoom->frame().origin.x, 64.0);
  EXPECT_EQ(w.close->frame().origin.y, 7.0);
  auto* container = static_cast<look::ModelView*>(w.close->superview()->superview());
  EXPECT_EQ(container->frame().size.height, 14.0 + 34.0);
  EXPECT_EQ(container->frame().origin.y, 950.0 - 48.0);
}

TEST(WindowEvents, AWindowWithoutANativeWindowIsLeftAlone) {
  Fixture f;
  f.add_window("main", {}, /*native=*/false);
  desktop::WindowEvent event{desktop::WindowEventKind::Resized};
  handle_window_event(f.hooks, "main", event);
  handle_page_load(f.hooks, "main");
  EXPECT_TRUE(f.app.operations().empty());
}

TEST(WindowEvents, ClosingMainHidesItAndPopoutsReallyClose) {
  struct Case {
    std::string label;
    bool closes;
  };
  const Case cases[] = {{"main", false}, {"ivra-popout", false}, {"ivra-popout-admin", true}, {"ivra-popout-archive", true}};
  for (const auto& c : cases) {
    Fixture f;
    f.add_window("main");
    f.add_window(c.label);
    ASSERT_TRUE(f.build_tray().has_value());
    bool allow = true;
    desktop::WindowEvent event{desktop::WindowEventKind::CloseRequested, &allow};
    handle_window_event(f.hooks, c.label, event);
    EXPECT_EQ(allow, c.closes) << c.label;
    if (c.closes) {
      EXPECT_TRUE(f.app.operations().empty()) << c.label;
      EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager") << c.label;
      EXPECT_TRUE(f.app.windows.at("main").visible) << c.label;
    } else {
      // Hidden, not minimised.
      EXPECT_EQ(f.app.operations(), std::vector<std::string>{"hide " + c.label}) << c.label;
      EXPECT_FALSE(f.app.windows.at(c.label).minimized) << c.label;
      EXPECT_EQ(TOGGLE_MENU.text(), "Show Manager") << c.label;
    }
  }
}

// With no tray showing the item that brings "main" back, closing it quits as
// the menu's Quit does; Ctrl+Q quits from every window. A popout still just
// closes.
TEST(WindowEvents, ClosingMainWithoutATrayAndCtrlQQuitWithTheStamp) {
  struct Case {
    std::string label;
    desktop::WindowEventKind kind;
    bool tray_built;
    bool tray_shown;
    bool quits;
  };
  using Kind = desktop::WindowEventKind;
  const Case cases[] = {
      {"main", Kind::CloseRequested, true, true, false},
      {"main", Kind::CloseRequested, true, false, true},
      {"main", Kind::CloseRequested, false, false, true},
      {"ivra-popout-admin", Kind::CloseRequested, true, false, false},
      {"main", Kind::QuitRequested, true, true, true},
      {"ivra-popout-article", Kind::QuitRequested, true, true, true},
      {"ivra-popout-admin", Kind::QuitRequested, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + (c.kind == Kind::QuitRequested ? " Ctrl+Q" : " close") +
                 (c.tray_shown ? " tray shown" : " no tray"));
    TempDir temp;
    prepare_quit_stamp(temp.path());
    Fixture f;
    f.add_window("main");
    f.add_window(c.label);
    f.tray_shown = c.tray_shown;
    if (c.tray_built) {
      ASSERT_TRUE(f.build_tray().has_value());
    }
    bool allow = true;
    desktop::WindowEvent event{c.kind, &allow};
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    handle_window_event(f.hooks, c.label, event);
    if (!c.quits) {
      EXPECT_FALSE(f.app.exit_code.has_value());
      EXPECT_FALSE(std::filesystem::exists(temp.path() / kQuitStampName));
      continue;
    }
    EXPECT_EQ(f.app.exit_code, 0);
    EXPECT_TRUE(f.app.windows.at("main").visible);
    const auto stamp = parse_quit_stamp(read_text(temp.path() / kQuitStampName));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GE(*stamp, before);
    EXPECT_LE(*stamp, before + 5);
  }
}

// The desktop's answer on whether it shows the item may be slow: closing
// "main" never blocks on it, and the window stays until the answer comes.
TEST(WindowEvents, ClosingMainWaitsForTheTrayAnswerWithoutBlocking) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "tray shown" : "no tray");
    TempDir temp;
    prepare_quit_stamp(temp.path());
    Fixture f;
    f.add_window("main");
    ASSERT_TRUE(f.build_tray().has_value());
    f.built_tray->defer = true;
    bool allow = true;
    desktop::WindowEvent event{desktop::WindowEventKind::CloseRequested, &allow};
    handle_window_event(f.hooks, "main", event);
    EXPECT_FALSE(allow);
    EXPECT_EQ(f.built_tray->blocking_asks, 0);
    EXPECT_TRUE(f.app.operations().empty());
    EXPECT_FALSE(f.app.exit_code.has_value());
    ASSERT_EQ(f.built_tray->pending.size(), 1u);
    f.built_tray->pending.front()(shown);
    if (shown) {
      EXPECT_EQ(f.app.operations(), std::vector<std::string>{"hide main"});
      EXPECT_EQ(TOGGLE_MENU.text(), "Show Manager");
      EXPECT_FALSE(f.app.exit_code.has_value());
    } else {
      EXPECT_EQ(f.app.exit_code, 0);
      EXPECT_TRUE(std::filesystem::exists(temp.path() / kQuitStampName));
    }
  }
}

TEST(AllWindows, HideMinimisesMainAndPopoutsOnly) {
  Fixture f;
  f.add_window("main");
  f.add_window("ivra-popout-admin");
  f.add_window("automation-1");
  ASSERT_TRUE(f.build_tray().has_value());
  hide_all_windows(f.app);
  EXPECT_EQ(f.app.operations(), (std::vector<std::string>{"minimize ivra-popout-admin", "minimize main"}));
  EXPECT_TRUE(f.app.windows.at("main").visible);
  EXPECT_EQ(TOGGLE_MENU.text(), "Show Manager");
}

TEST(AllWindows, RestoreUnminimisesOrShowsThenFocusesMainAsARegularApplication) {
  Fixture f;
  f.add_window("main", {.visible = false});
  f.add_window("ivra-popout-admin", {.minimized = true});
  f.add_window("ivra-popout-archive", {.visible = true});
  // A failed minimised query counts as not minimised; a failed visibility
  // query leaves the window as it is.
  f.add_window("ivra-popout-article", {.visible = false, .minimized = true, .minimized_query_fails = true});
  f.add_window("ivra-popout-plugin-detail", {.visible = false, .visible_query_fails = true});
  f.add_window("other", {.visible = false});
  ASSERT_TRUE(f.build_tray().has_value());
  TOGGLE_MENU.set_text("Show Manager");
  look::set_activation_policy(look::ActivationPolicy::Accessory);
  restore_all_windows(f.app);
  EXPECT_EQ(f.app.operations(), (std::vector<std::string>{"unminimize ivra-popout-admin", "show ivra-popout-article",
                                                          "show main", "focus main"}));
  EXPECT_EQ(look::activation_policy(), look::ActivationPolicy::Regular);
  EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager");
  EXPECT_FALSE(f.app.windows.at("other").visible);

  // Hidden (after the close button) rather than minimised: shown.
  Fixture g;
  g.add_window("main", {.visible = false});
  restore_all_windows(g.app);
  EXPECT_EQ(g.app.operations(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST(AllWindows, RestoreWithoutMainFocusesNothing) {
  Fixture f;
  f.add_window("ivra-popout-admin", {.visible = false});
  restore_all_windows(f.app);
  EXPECT_EQ(f.app.operations(), std::vector<std::string>{"show ivra-popout-admin"});
}

// ---- the menu-bar item
// ------------------------------------------------------------

class TrayMenu : public testing::NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    f_.services.node_toggle = &nt();
  }
  testing::ScopedHotkeyPlatform platform_;
  FakeProcessRunner runner_{[](const platform::ProcessSpec&) { return FakeProcessRunner::exited(1); }};
  ScopedProcessRunner scoped_{runner_};
  Fixture f_;
};

TEST_F(TrayMenu, TheItemItsMenuAndTheHolders) {
  EXPECT_FALSE(TOGGLE_MENU.text().has_value());
  EXPECT_FALSE(HOTKEY_MENU.text().has_value());
  TOGGLE_MENU.set_text("ignored while empty");
  update_hotkey_menu_text(true);

  ASSERT_TRUE(f_.build_tray().has_value());
  const auto& config = *f_.tray_config;
  EXPECT_EQ(config.id, "ivra-tray");
  EXPECT_EQ(config.tooltip, "IVRA \xE2\x80\x94 Plugin Manager");
  EXPECT_EQ(config.icon_dir, f_.icons.path());
  ASSERT_GE(config.icon_png.size(), 24u);
  EXPECT_EQ(config.icon_png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Width and height of the picture, big-endian in the header chunk.
  EXPECT_EQ(config.icon_png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  struct Item {
    std::string id, text, accelerator;
    bool separator;
  };
  const Item expected[] = {{"hotkeys-toggle", "Hotkeys: On", "", false},
                           {"", "", "", true},
                           {"toggle", "Hide Manager", "", false},
                           {"", "", "", true},
#if defined(__APPLE__)
                           {"quit", "Quit", "Cmd+Q", false}};
#else
                           {"quit", "Quit", "Ctrl+Q", false}};
#endif
  ASSERT_EQ(config.items.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(config.items[i].id, expected[i].id) << i;
    EXPECT_EQ(config.items[i].text, expected[i].text) << i;
    EXPECT_EQ(config.items[i].accelerator, expected[i].accelerator) << i;
    EXPECT_EQ(config.items[i].separator, expected[i].separator) << i;
  }
  EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager");
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: On");

  // Stored as off: the first item reads off from the start.
  nt().ENABLED.store(false);
  ASSERT_TRUE(f_.build_tray().has_value());
  EXPECT_EQ(f_.tray_config->items[0].text, "Hotkeys: Off");
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: Off");
}

TEST_F(TrayMenu, AFailingShellFailsTheBuild) {
  f_.tray_error = "could not create the menu-bar item";
  const auto built = f_.build_tray();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "could not create the menu-bar item");
  EXPECT_FALSE(TOGGLE_MENU.text().has_value());
}

TEST_F(TrayMenu, HotkeysToggleSwitchesTellsThePageAndRelabels) {
  ASSERT_TRUE(f_.build_tray().has_value());
  handle_tray_menu_event(f_.app, nt(), "hotkeys-toggle");
  EXPECT_FALSE(nt().ENABLED.load());
  EXPECT_EQ(read_text(data_dir() / "hotkey_enabled"), "0");
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: Off");
  ASSERT_EQ(f_.app.events.size(), 1u);
  EXPECT_EQ(f_.app.events[0], (std::pair<std::string, std::string>{"hotkey-enabled-changed", "false"}));
  // The page asking right after gets the new state.
  auto answer = run_command("get_hotkey_enabled", Json::object());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, OrderedJson(false));

  handle_tray_menu_event(f_.app, nt(), "hotkeys-toggle");
  EXPECT_TRUE(nt().ENABLED.load());
  EXPECT_EQ(read_text(data_dir() / "hotkey_enabled"), "1");
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: On");
  EXPECT_EQ(f_.app.events.back(), (std::pair<std::string, std::string>{"hotkey-enabled-changed", "true"}));
}

TEST_F(TrayMenu, SetHotkeyEnabledFromThePageRelabelsTheItem) {
  ASSERT_TRUE(f_.build_tray().has_value());
  auto answer = run_command("set_hotkey_enabled", Json{{"enabled", false}}, &f_.app,
                            [](bool enabled) { update_hotkey_menu_text(enabled); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, OrderedJson(false));
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: Off");
}

TEST_F(TrayMenu, ToggleHidesAVisibleMainAndRestoresOtherwise) {
  struct Case {
    std::string name;
    FakeShell::Win main;
    bool hides;
  };
  const Case cases[] = {
      {"shown", {.visible = true}, true},
      {"hidden by its close button", {.visible = false}, false},
      {"minimised", {.visible = true, .minimized = true}, false},
      {"visibility unknown counts as visible", {.visible = true, .visible_query_fails = true}, true},
      {"minimised unknown counts as not", {.visible = true, .minimized = true, .minimized_query_fails = true}, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_window("main", c.main);
    f.add_window("ivra-popout-admin");
    ASSERT_TRUE(f.build_tray().has_value());
    handle_tray_menu_event(f.app, f.own_node_toggle, "toggle");
    const auto ops = f.app.operations();
    if (c.hides) {
      EXPECT_EQ(ops, (std::vector<std::string>{"minimize ivra-popout-admin", "minimize main"})) << c.name;
      EXPECT_EQ(TOGGLE_MENU.text(), "Show Manager") << c.name;
    } else {
      ASSERT_FALSE(ops.empty()) << c.name;
      EXPECT_EQ(ops.back(), "focus main") << c.name;
      EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager") << c.name;
    }
  }
  // Without "main", nothing happens.
  Fixture none;
  none.add_window("ivra-popout-admin");
  handle_tray_menu_event(none.app, none.own_node_toggle, "toggle");
  EXPECT_TRUE(none.app.operations().empty());
}

TEST_F(TrayMenu, ToggleTwiceMinimisesAndBringsBack) {
  f_.add_window("main");
  f_.add_window("ivra-popout-article");
  ASSERT_TRUE(f_.build_tray().has_value());
  handle_tray_menu_event(f_.app, nt(), "toggle");
  EXPECT_TRUE(f_.app.windows.at("main").minimized);
  EXPECT_TRUE(f_.app.windows.at("ivra-popout-article").minimized);
  EXPECT_EQ(TOGGLE_MENU.text(), "Show Manager");
  handle_tray_menu_event(f_.app, nt(), "toggle");
  EXPECT_FALSE(f_.app.windows.at("main").minimized);
  EXPECT_FALSE(f_.app.windows.at("ivra-popout-article").minimized);
  EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager");
}

TEST_F(TrayMenu, QuitWritesTheStampAndExitsWithZeroAndOtherIdsAreIgnored) {
  TempDir temp;
  prepare_quit_stamp(temp.path());
  f_.add_window("main");
  handle_tray_menu_event(f_.app, nt(), "no-such-item");
  EXPECT_FALSE(f_.app.exit_code.has_value());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / kQuitStampName));

  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  handle_tray_menu_event(f_.app, nt(), "quit");
  EXPECT_EQ(f_.app.exit_code, 0);
  const auto stamp = parse_quit_stamp(read_text(temp.path() / kQuitStampName));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(*stamp, before);
  EXPECT_LE(*stamp, before + 5);
  EXPECT_TRUE(f_.app.operations().empty());
}

// ---- the setup step and run events
// ---------------------------------------------------

class Setup : public TrayMenu {
 protected:
  void SetUp() override {
    TrayMenu::SetUp();
    saved_home_ = std::getenv("HOME") != nullptr ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home_.path().c_str(), 1);
    platform::paths::set_roots_for_testing({.home = home_.path(), .temp = temp_.path(),
                                            .library = library_.path() / "Library",
                                            .applications = library_.path() / "Applications",
                                            .resolve_install = library_.path() / "opt" / "resolve",
                                            .ofx = library_.path() / "usr" / "OFX"});
    prepare_quit_stamp(temp_.path());
    f_.add_window("main");
    f_.app.monitor = desktop::MonitorInfo{1440, 900, 1.0};
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    else ::unsetenv("HOME");
    TrayMenu::TearDown();
  }
  // Resolve's LUT and PowerGrades folders and the Fusion scripts folder of
  // this platform, inside the case's own roots.
#ifdef __APPLE__
  std::filesystem::path lut_dir() const {
    return library_.path() / "Library" / "Application Support" / "Blackmagic Design" / "DaVinci Resolve" / "LUT";
  }
  std::filesystem::path powergrade_dir() const {
    return library_.path() / "Library" / "Application Support" / "Blackmagic Design" / "DaVinci Resolve" /
           "PowerGrades";
  }
  std::filesystem::path scripts_dir() const {
    return home_.path() / "Library" / "Application Support" / "Blackmagic Design" / "DaVinci Resolve" / "Fusion" /
           "Scripts";
  }
#else
  std::filesystem::path lut_dir() const { return library_.path() / "opt" / "resolve" / "LUT"; }
  std::filesystem::path powergrade_dir() const {
    return home_.path() / ".local" / "share" / "DaVinciResolve" / "PowerGrades";
  }
  std::filesystem::path scripts_dir() const {
    return home_.path() / ".local" / "share" / "DaVinciResolve" / "Fusion" / "Scripts";
  }
#endif
  void wait_until_shown() {
    for (int i = 0; i < 500; ++i) {
      const auto ops = f_.app.operations();
      if (!ops.empty() && ops.back() == "focus main") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "main was never shown";
  }

  TempDir temp_;
  TempDir library_;
  std::optional<std::string> saved_home_;
};

TEST_F(Setup, AFailedLoopbackStopsEverythingWithItsMessage) {
  f_.hooks.start_loopback = []() -> Result<bilibili_loopback::BilibiliLoopback> {
    return fail("failed to bind video loopback: Address already in use (os error 98)");
  };
  const auto setup = setup_app(f_.hooks);
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup_failure_message(setup.error().message),
            "Failed to setup app: failed to bind video loopback: Address already in use (os error 98)");
  EXPECT_FALSE(f_.services.loopback);
  EXPECT_TRUE(f_.app.operations().empty());
  EXPECT_FALSE(f_.tray_config.has_value());
  EXPECT_FALSE(std::filesystem::exists(lut_dir()));
  EXPECT_FALSE(std::filesystem::exists(powergrade_dir()));
  EXPECT_FALSE(logged("startup", "IVRA Manager launched"));
}

TEST_F(Setup, AFailedMenuBarItemFailsTheSetup) {
  f_.tray_error = "menu item id `toggle` is empty or used twice";
  const auto setup = setup_app(f_.hooks);
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup_failure_message(setup.error().message),
            "Failed to setup app: menu item id `toggle` is empty or used twice");
  wait_until_shown();
  f_.services.loopback->shutdown();
}

TEST_F(Setup, RunsEveryStepInOrder) {
  const auto setup = setup_app(f_.hooks);
  ASSERT_TRUE(setup.has_value()) << setup.error();
  ASSERT_TRUE(f_.services.loopback);
  EXPECT_NE(f_.services.loopback->port(), 0);
  // Sized to its monitor and centred, then shown and focused a little later.
  wait_until_shown();
  EXPECT_EQ(f_.app.operations(), (std::vector<std::string>{"size 1219x950 main", "center main", "show main", "focus main"}));
  auto& w = f_.model("main");
  EXPECT_TRUE(rounded(w.content));
  EXPECT_EQ(w.close->frame().origin.x, 24.0);
  EXPECT_EQ(w.effects, std::vector<std::string>{"hudWindow/active/" + std::to_string(30.0)});
  EXPECT_TRUE(logged("startup", "IVRA Manager launched"));
  for (const auto& dir : {lut_dir(), lut_dir() / "DCTL", powergrade_dir(), scripts_dir()}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  }
  EXPECT_TRUE(logged("global_hotkey", "startup: master_switch=ON"));
  EXPECT_EQ(TOGGLE_MENU.text(), "Hide Manager");
  EXPECT_EQ(HOTKEY_MENU.text(), "Hotkeys: On");

  // Exit: the loopback shut down and a fresh stamp.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  handle_run_event(f_.hooks, desktop::RunEvent::Exit);
  const auto stamp = parse_quit_stamp(read_text(temp_.path() / kQuitStampName));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(*stamp, before);
}

#ifndef __APPLE__
// A move to the home Trash that the end of the last run cut short leaves a
// hidden copy and perhaps its record; the next start takes both away and
// leaves what was trashed whole.
TEST_F(Setup, AMoveToTheTrashCutShortLeavesNoRecordAfterTheNextStart) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved_data_home = saved_xdg != nullptr ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const auto trash = home_.path() / ".local" / "share" / "Trash";
  ::setenv("XDG_DATA_HOME", (home_.path() / ".local" / "share").c_str(), 1);
  std::filesystem::create_directories(trash / "files");
  std::filesystem::create_directories(trash / "info");
  files::write_file(trash / "files" / "kept.cube", "kept").value();
  files::write_file(trash / "info" / "kept.cube.trashinfo", "[Trash Info]\nPath=/kept.cube\n").value();
  files::write_file(trash / ".ivra-trashing-0123456789abcdef-look.cube", "a part").value();
  files::write_file(trash / "info" / "look.cube.trashinfo", "[Trash Info]\nPath=/look.cube\n").value();
  f_.hooks.show_delay = std::chrono::hours(1);
  const auto setup = setup_app(f_.hooks);
  if (saved_data_home) ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(setup.has_value()) << setup.error();
  EXPECT_FALSE(std::filesystem::exists(trash / ".ivra-trashing-0123456789abcdef-look.cube"));
  EXPECT_FALSE(std::filesystem::exists(trash / "info" / "look.cube.trashinfo"));
  EXPECT_EQ(read_text(trash / "files" / "kept.cube"), "kept");
  EXPECT_TRUE(std::filesystem::exists(trash / "info" / "kept.cube.trashinfo"));
  f_.services.loopback->shutdown();
}
#endif

TEST_F(Setup, MonitorSizesAndNoMonitor) {
  struct Case {
    std::optional<desktop::MonitorInfo> monitor;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {desktop::MonitorInfo{1024, 768, 1.0}, {"size 960x950 main", "center main"}},
      {desktop::MonitorInfo{1200, 800, 1.0}, {"size 1104x950 main", "center main"}},
      {desktop::MonitorInfo{2880, 1800, 2.0}, {"size 1219x950 main", "center main"}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_window("main");
    f.app.monitor = c.monitor;
    f.hooks.show_delay = std::chrono::hours(1);  // not shown while the case runs
    ASSERT_TRUE(setup_app(f.hooks).has_value());
    EXPECT_EQ(f.app.operations(), c.ops);
    // Without a monitor, no corner radius either.
    EXPECT_EQ(rounded(f.model("main").content), c.monitor.has_value());
    f.services.loopback->shutdown();
  }
}

TEST_F(Setup, EachResolveFolderThatCannotBeMadeIsLoggedAndTheRestAreMade) {
  // The LUT folder's place is taken by a file: LUT, DCTL fail; the rest are made.
  std::filesystem::create_directories(lut_dir().parent_path());
  files::write_file(lut_dir(), "not a folder").value();
  ensure_resolve_roots(nt());
  const std::string lut = lut_dir().string();
  EXPECT_TRUE(logged("startup", "ensure_resolve_roots: failed to create " + lut + ": Not a directory (os error 20)"));
  EXPECT_TRUE(logged("startup",
                     "ensure_resolve_roots: failed to create " + lut + "/DCTL: Not a directory (os error 20)"));
  EXPECT_TRUE(std::filesystem::is_directory(powergrade_dir()));
  EXPECT_TRUE(std::filesystem::is_directory(scripts_dir()));
  // Folders that exist are success.
  ensure_resolve_roots(nt());
  EXPECT_EQ(count_logged("startup", "ensure_resolve_roots: failed to create " + lut + ": Not a directory (os error 20)"), 2u);
}

TEST(RunEvents, ReopenRestoresEveryWindowAndSecondLaunchShowsMain) {
  Fixture f;
  f.add_window("main", {.visible = true, .minimized = true});
  f.add_window("ivra-popout-admin", {.visible = true, .minimized = true});
  handle_run_event(f.hooks, desktop::RunEvent::Reopen);
  EXPECT_EQ(f.app.operations(),
            (std::vector<std::string>{"unminimize ivra-popout-admin", "unminimize main", "focus main"}));

  Fixture g;
  g.add_window("main", {.visible = false, .minimized = true});
  handle_second_instance(g.app, desktop::LaunchRequest{{"ivra-manager", "--ignored"}, "/somewhere"});
  // Shown and focused; not un-minimised.
  EXPECT_EQ(g.app.operations(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_TRUE(g.app.windows.at("main").minimized);
}

TEST(LargeStack, WorkRunsOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(run_on_large_stack([&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = std::this_thread::get_id() != caller;
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, size_t{8} * 1024 * 1024);
}

}  // namespace
}  // namespace ivra::app
