// Files dragged out of a window: absolute paths offered as a URI list, with
// an optional drag image.

#include <fmt/format.h>

#include <filesystem>


#include "base/error.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

constexpr const char* kDragData = "ivra-file-drag";

// A drag of files out of the window, as a list of file URIs.
struct FileDrag {
  std::vector<std::string> uris;
  GdkPixbuf* icon = nullptr;
};

FileDrag* current_drag(GtkWidget* widget) { return static_cast<FileDrag*>(g_object_get_data(G_OBJECT(widget), kDragData)); }

void on_drag_data_get(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  FileDrag* current = current_drag(widget);
  if (current == nullptr) return;
  std::vector<gchar*> list;
  for (auto& uri : current->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget* widget, GdkDragContext*, gpointer) { g_object_set_data(G_OBJECT(widget), kDragData, nullptr); }

void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer) {
  FileDrag* current = current_drag(widget);
  if (current != nullptr && current->icon != nullptr) gtk_drag_set_icon_pixbuf(context, current->icon, 0, 0);
}

}  // namespace

bool is_file_drag_out(ShellWindow& window) { return current_drag(GTK_WIDGET(window.view)) != nullptr; }

Result<OrderedJson> start_file_drag(ShellWindow& window, const Json& args) {
  const auto items = args.is_object() ? args.find("items") : args.end();
  if (items == args.end() || !items->is_array() || items->empty()) return fail("a drag needs at least one path");
  auto drag = std::make_unique<FileDrag>();
  for (const Json& item : *items) {
    if (!item.is_string()) return fail("every dragged item must be a path");
    const std::filesystem::path path(item.get<std::string>());
    if (!path.is_absolute()) return failf("dragged path is not absolute: {}", path.string());
    if (!std::filesystem::exists(path)) return failf(ErrorKind::NotFound, "dragged path does not exist: {}", path.string());
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return failf("dragged path cannot be named as a URI: {}", path.string());
    drag->uris.emplace_back(uri);
    g_free(uri);
  }
  if (auto icon = text_arg(args, "icon"); icon && !icon->empty()) {
    drag->icon = gdk_pixbuf_new_from_file(icon->c_str(), nullptr);
  }
  GtkWidget* source = GTK_WIDGET(window.view);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // The widget keeps the drag's data until the next drag replaces it.
  g_object_set_data_full(G_OBJECT(source), kDragData, drag.release(), +[](gpointer data) {
    auto* old = static_cast<FileDrag*>(data);
    if (old->icon != nullptr) g_object_unref(old->icon);
    delete old;
  });
  if (g_object_get_data(G_OBJECT(source), "ivra-drag-connected") == nullptr) {
    g_object_set_data(G_OBJECT(source), "ivra-drag-connected", GINT_TO_POINTER(1));
    g_signal_connect(source, "drag-data-get", G_CALLBACK(&on_drag_data_get), nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(&on_drag_end), nullptr);
    g_signal_connect(source, "drag-begin", G_CALLBACK(&on_drag_begin), nullptr);
  }
  GdkDragContext* context = gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) return fail("the drag could not start");
  return OrderedJson(nullptr);
}

}  // namespace ivra::desktop
