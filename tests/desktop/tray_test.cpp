// The menu-bar item end to end: a small StatusNotifier host on the session
// bus registers the item, reads its title and menu layout, and clicks an item.

#include "desktop/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::desktop {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

struct FakeWatcher {
  GDBusConnection* bus = nullptr;
  guint owner = 0;
  guint object = 0;
  bool owned = false;
  std::string item_sender;
  std::string item_path;
  std::atomic<bool> host_registered{true};

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->item_sender = sender;
      self->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") {
      return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_registered.load());
    }
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args) {
  GError* error = nullptr;
  // Asynchronous, so the item in this process keeps answering meanwhile.
  GVariant* result = nullptr;
  bool finished = false;
  struct Pending {
    GVariant** result;
    bool* finished;
    GError** error;
  } pending{&result, &finished, &error};
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        *p->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, p->error);
        *p->finished = true;
      },
      &pending);
  pump_until([&] { return finished; });
  if (error != nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return result;
}

// The labels and ids of the menu's top-level items, in order.
std::vector<std::pair<int, std::string>> menu_items(GVariant* layout) {
  std::vector<std::pair<int, std::string>> out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* ignored = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &ignored);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    std::string text;
    if (g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") text = "---";
    if (g_variant_lookup(props, "label", "&s", &label)) text = label;
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(ignored);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST(Tray, AHostReadsTheMenuAndClicksAnItem) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || !gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "needs a display and a session bus";
  }
  FakeWatcher watcher;
  watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(watcher.bus, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{&FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
  watcher.object = g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", info->interfaces[0],
                                                     &vtable, &watcher, nullptr, nullptr);
  watcher.owner = g_bus_own_name_on_connection(
      watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned = true; }, nullptr,
      &watcher, nullptr);
  ASSERT_TRUE(pump_until([&] { return watcher.owned; }));

  ivra::testing::TempDir dir;
  std::vector<std::string> clicks;
  auto tray = create_tray(TrayConfig{
      .id = "ivra-tray",
      .tooltip = "IVRA \u2014 Plugin Manager",
      .icon_png = default_tray_icon_png(),
      .icon_dir = dir / "tray",
      .items = {{"hotkeys-toggle", "Hotkeys: On"},
                {.separator = true},
                {"toggle", "Hide Manager"},
                {.separator = true},
                {"quit", "Quit", "Cmd+Q"}},
      .on_click = [&](std::string_view id) { clicks.emplace_back(id); },
  });
  ASSERT_TRUE(tray.has_value()) << tray.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "tray" / "ivra-tray-icon.png"));
  ASSERT_TRUE(pump_until([&] { return !watcher.item_sender.empty(); })) << "the item registers with the host";

  GVariant* title = call(watcher.bus, watcher.item_sender, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
  ASSERT_NE(title, nullptr);
  GVariant* title_value = nullptr;
  g_variant_get(title, "(v)", &title_value);
  EXPECT_STREQ(g_variant_get_string(title_value, nullptr), "IVRA \u2014 Plugin Manager");
  GVariant* menu = call(watcher.bus, watcher.item_sender, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(menu, nullptr);
  GVariant* menu_path = nullptr;
  g_variant_get(menu, "(v)", &menu_path);
  const std::string menu_object = g_variant_get_string(menu_path, nullptr);

  ASSERT_TRUE((*tray)->set_item_text("toggle", "Show Manager").has_value());
  EXPECT_EQ((*tray)->item_text("toggle").value(), "Show Manager");
  EXPECT_FALSE((*tray)->set_item_text("nope", "x").has_value());
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);

  const char* no_properties[] = {nullptr};
  GVariant* layout = call(watcher.bus, watcher.item_sender, menu_object, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, no_properties));
  ASSERT_NE(layout, nullptr);
  const auto items = menu_items(layout);
  std::vector<std::string> labels;
  for (const auto& [id, text] : items) labels.push_back(text);
  EXPECT_EQ(labels, (std::vector<std::string>{"Hotkeys: On", "---", "Show Manager", "---", "Quit"}));

  ASSERT_EQ(items.size(), 5u);
  GVariant* clicked = call(watcher.bus, watcher.item_sender, menu_object, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", items[2].first, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"toggle"}));

  for (GVariant* v : {title, title_value, menu, menu_path, layout, clicked}) {
    if (v != nullptr) g_variant_unref(v);
  }

  // Whether the desktop shows the item: a watcher with a host, not one
  // without, nor no watcher at all. The question blocks, and the watcher
  // answers on this thread, so it is asked from another.
  const auto shown = [&] {
    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = (*tray)->shown() ? 1 : 0; });
    pump_until([&] { return answer.load() >= 0; });
    asker.join();
    return answer.load() == 1;
  };
  // Asked on this thread, the answer comes later while the loop runs.
  const auto queried = [&] {
    int answer = -1;
    (*tray)->query_shown([&](bool value) { answer = value ? 1 : 0; });
    EXPECT_EQ(answer, -1) << "answered before the bus did";
    pump_until([&] { return answer >= 0; });
    return answer == 1;
  };
  EXPECT_TRUE(shown());
  EXPECT_TRUE(queried());
  watcher.host_registered = false;
  EXPECT_FALSE(shown());
  EXPECT_FALSE(queried());
  watcher.host_registered = true;
  g_bus_unown_name(watcher.owner);
  watcher.owner = 0;
  EXPECT_FALSE(shown());
  EXPECT_FALSE(queried());

  tray->reset();
  if (watcher.owner != 0) g_bus_unown_name(watcher.owner);
  g_dbus_connection_unregister_object(watcher.bus, watcher.object);
  g_dbus_node_info_unref(info);
  g_object_unref(watcher.bus);
}

namespace fs = std::filesystem;

// How the folder handed to the item for its icon was left.
enum class IconFolder { Missing, Proven, ProvenWithOurLink, OpenToOthers, OthersWithTheirLink, NotGiven };

TEST(Tray, TheIconGoesOnlyIntoAFolderProvenOursAndNeverThroughALink) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || !gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "needs a display and a session bus";
  }
  struct Case {
    const char* label;
    IconFolder folder;
    bool used;  // whether the icon goes into the given folder
  };
  const std::vector<Case> cases = {
      {"a folder still to be made", IconFolder::Missing, true},
      {"a private folder of ours", IconFolder::Proven, true},
      {"our own folder with a link left in it", IconFolder::ProvenWithOurLink, true},
      {"our folder open to others", IconFolder::OpenToOthers, false},
      {"another user's folder with their link", IconFolder::OthersWithTheirLink, false},
      {"no folder", IconFolder::NotGiven, false},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ivra::testing::TempDir dir;
    platform::paths::set_roots_for_testing({.temp = dir / "temp"});
    fs::create_directory(dir / "temp");
    const fs::path given = dir / "icons";
    const fs::path victim = dir / "victim.png";
    ivra::testing::write_text(victim, "the victim's own picture");
    switch (c.folder) {
      case IconFolder::Missing:
      case IconFolder::NotGiven:
        break;
      case IconFolder::Proven:
        ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
        ivra::testing::write_text(given / "ivra-tray-icon.png", "an earlier run's icon");
        break;
      case IconFolder::ProvenWithOurLink:
        ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
        fs::create_symlink(victim, given / "ivra-tray-icon.png");
        break;
      case IconFolder::OpenToOthers:
        ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(given.c_str(), 0777), 0);
        fs::create_symlink(victim, given / "ivra-tray-icon.png");
        break;
      case IconFolder::OthersWithTheirLink:
        if (::geteuid() != 0) {
          skipped = true;
          continue;
        }
        ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
        fs::create_symlink(victim, given / "ivra-tray-icon.png");
        ASSERT_EQ(::lchown((given / "ivra-tray-icon.png").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
        break;
    }
    const std::string png = default_tray_icon_png();
    auto tray = create_tray(TrayConfig{
        .id = "ivra-tray",
        .tooltip = "IVRA",
        .icon_png = png,
        .icon_dir = c.folder == IconFolder::NotGiven ? fs::path() : given,
        .items = {{"quit", "Quit"}},
    });
    ASSERT_TRUE(tray.has_value()) << tray.error();
    const fs::path icon = (*tray)->icon_file();
    EXPECT_EQ(ivra::testing::read_text(victim), "the victim's own picture");
    EXPECT_EQ(icon.filename(), "ivra-tray-icon.png");
    EXPECT_EQ(icon.parent_path() == given, c.used) << icon;
    struct stat info {};
    ASSERT_EQ(::lstat(icon.c_str(), &info), 0) << icon;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ivra::testing::read_text(icon), png);
    ASSERT_EQ(::lstat(icon.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
    if (!c.used) {
      // A folder the item made for itself lies in the temporary folder and
      // goes with the item; the given folder keeps what it held.
      EXPECT_EQ(icon.parent_path().parent_path(), dir / "temp");
      if (c.folder != IconFolder::NotGiven) {
        EXPECT_TRUE(fs::is_symlink(given / "ivra-tray-icon.png"));
      }
      tray->reset();
      EXPECT_FALSE(fs::exists(icon.parent_path()));
    }
    tray->reset();
    platform::paths::set_roots_for_testing({});
  }
  if (skipped) GTEST_SKIP() << "another user's folder needs root to plant";
}

}  // namespace
}  // namespace ivra::desktop
