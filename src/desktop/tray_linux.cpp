#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "desktop/private_folder.h"
#include "desktop/tray.h"
#include "platform/paths.h"

namespace ivra::desktop {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr int kBusTimeoutMs = 2000;

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TrayConfig config) : config_(std::move(config)) {}
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) g_object_unref(menu_);
    if (!own_dir_.empty()) {
      ::unlink(icon_file_.c_str());
      ::rmdir(own_dir_.c_str());
    }
  }

  Result<void> build() {
    const std::string icon_name = config_.id + "-icon";
    TRY_CTX(place_icon(icon_name + ".png"), "could not store the tray icon's picture: ");
    indicator_ = app_indicator_new_with_path(config_.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_file_.parent_path().c_str());
    if (indicator_ == nullptr) return fail("could not create the tray icon");
    app_indicator_set_title(indicator_, config_.tooltip.c_str());
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const TrayItem& item : config_.items) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
        continue;
      }
      if (item.id.empty() || items_.contains(item.id)) {
        return failf("menu item id `{}` is empty or used twice", item.id);
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(widget), "ivra-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&IndicatorTray::on_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
      items_.emplace(item.id, GTK_MENU_ITEM(widget));
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    app_indicator_set_menu(indicator_, menu_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<void> set_item_text(std::string_view item_id, std::string_view text) override {
    const auto it = items_.find(item_id);
    if (it == items_.end()) return failf("no menu item `{}`", item_id);
    gtk_menu_item_set_label(it->second, std::string(text).c_str());
    return {};
  }

  Result<std::string> item_text(std::string_view item_id) const override {
    const auto it = items_.find(item_id);
    if (it == items_.end()) return failf("no menu item `{}`", item_id);
    return std::string(gtk_menu_item_get_label(it->second));
  }

  std::filesystem::path icon_file() const override { return icon_file_; }

  // A host shows items only through the StatusNotifier watcher; a watcher
  // that says no host registered with it shows nothing either. A watcher
  // that does not say counts as showing.
  bool shown() const override {
    // The same asking as query_shown, on a context of this thread's own, so
    // the answer does not wait for (nor run anything of) the main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    int answer = -1;
    ask_shown([&answer](bool shown) { answer = shown ? 1 : 0; });
    while (answer < 0) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer == 1;
  }

  void query_shown(std::function<void(bool)> done) const override { ask_shown(std::move(done)); }

 private:
  // Asks the bus whether the watcher has an owner and, if so, whether a host
  // registered with it, without blocking; `done` runs on the thread-default
  // context of the calling thread.
  struct Asking {
    std::function<void(bool)> done;
    GDBusConnection* bus = nullptr;
    ~Asking() {
      if (bus != nullptr) g_object_unref(bus);
    }
    void finish(bool shown) {
      done(shown);
      delete this;
    }
  };

  static void ask_shown(std::function<void(bool)> done) {
    auto* asking = new Asking{std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &IndicatorTray::on_bus, asking);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* asking = static_cast<Asking*>(data);
    asking->bus = g_bus_get_finish(result, nullptr);
    if (asking->bus == nullptr) {
      asking->finish(false);
      return;
    }
    g_dbus_connection_call(asking->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &IndicatorTray::on_owner, asking);
  }

  static void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
    auto* asking = static_cast<Asking*>(data);
    bool owned = false;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
      gboolean has_owner = FALSE;
      g_variant_get(reply, "(b)", &has_owner);
      owned = has_owner != FALSE;
      g_variant_unref(reply);
    }
    if (!owned) {
      asking->finish(false);
      return;
    }
    g_dbus_connection_call(asking->bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &IndicatorTray::on_host, asking);
  }

  static void on_host(GObject* source, GAsyncResult* result, gpointer data) {
    auto* asking = static_cast<Asking*>(data);
    bool host = true;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
      if (value != nullptr) g_variant_unref(value);
      g_variant_unref(reply);
    }
    asking->finish(host);
  }

  // The icon goes only into a folder proven ours, and is created afresh
  // there without following anything at its name. A folder that fails the
  // proof is not used at all: the icon gets a new private folder instead.
  Result<void> place_icon(const std::string& file_name) {
    std::filesystem::path dir = config_.icon_dir;
    if (dir.empty()) {
      dir = TRY(make_own_dir());
    } else if (auto proven = prepare_private_folder(dir); !proven) {
      std::fprintf(stderr, "[tray] not using %s for the icon: %s\n", path_text(dir).c_str(),
                   proven.error().message.c_str());
      dir = TRY(make_own_dir());
    }
    icon_file_ = dir / file_name;
    // Left by an earlier run; in a private folder only we can have put it there.
    if (::unlink(icon_file_.c_str()) != 0 && errno != ENOENT) {
      return failf("{}: {}", path_text(icon_file_), last_os_error());
    }
    return files::write_file_exclusive(icon_file_, config_.icon_png);
  }

  Result<std::filesystem::path> make_own_dir() {
    std::string pattern = (platform::paths::temp_dir() / (config_.id + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return failf("could not create a folder for it in {}: {}", path_text(platform::paths::temp_dir()),
                   last_os_error());
    }
    own_dir_ = pattern;
    return own_dir_;
  }

  static void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "ivra-id"));
    if (id != nullptr && self->config_.on_click) self->config_.on_click(id);
  }

  TrayConfig config_;
  std::filesystem::path icon_file_;
  std::filesystem::path own_dir_;  // made by this item, removed with it
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*, std::less<>> items_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(TrayConfig config) {
  auto tray = std::make_unique<IndicatorTray>(std::move(config));
  TRY(tray->build());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace ivra::desktop
