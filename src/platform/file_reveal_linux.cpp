// Revealing files through the desktop's file manager: the ShowItems call of
// the org.freedesktop.FileManager1 service on the session bus, and where no
// file manager answers it, the file's folder opened with the default handler.

#include <gio/gio.h>

#include <filesystem>


#include "base/error.h"
#include "platform/file_reveal.h"
#include "platform/gobject_ptr.h"
#include "platform/url_opener.h"

namespace ivra::platform {
namespace {

// Long enough for a file manager that D-Bus has to start first.
constexpr int kShowItemsTimeoutMs = 10000;

Result<void> show_items(const std::vector<std::string>& paths) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail(take_error_message(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    gchar* uri = g_file_get_uri(file.get());
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &error);
  if (reply == nullptr) return fail(take_error_message(error));
  g_variant_unref(reply);
  return {};
}

// The folder that holds the path, for the fallback.
std::string parent_folder(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

Result<void> show_or_open_parent(const std::vector<std::string>& paths) {
  if (show_items(paths)) return {};
  return url_opener().open_and_wait(parent_folder(paths.front()));
}

class FileManagerRevealer final : public FileRevealer {
 public:
  Result<void> reveal_file(const std::string& path) override { return show_or_open_parent({path}); }

  Result<void> select_files(const std::vector<std::string>& paths) override {
    if (paths.empty()) return {};
    auto shown = show_or_open_parent(paths);
    if (!shown) return failf("Failed to show files in the file manager: {}", shown.error());
    return {};
  }
};

}  // namespace

std::unique_ptr<FileRevealer> make_platform_revealer() { return std::make_unique<FileManagerRevealer>(); }

}  // namespace ivra::platform
