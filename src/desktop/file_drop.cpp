// Files dragged from the desktop onto a window. They go to its page as
// events with the paths and the pointer position ("ivra://drag-enter",
// "-over", "-drop", "-leave"); other drags (text, links, the page's own)
// stay with the engine.

#include <fmt/format.h>

#include "base/program_events.h"
#include "base/user_chosen_paths.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

ShellWindow& as_window(gpointer data) { return *static_cast<ShellWindow*>(data); }

void cancel_pending_leave(ShellWindow& window) {
  if (window.drop.leave_source != 0) g_source_remove(window.drop.leave_source);
  window.drop.leave_source = 0;
}

void reset(FileDropState& drop) {
  drop.requested = false;
  drop.paths_known = false;
  drop.paths.clear();
}

bool carries_files(GdkDragContext* context) {
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(item->data));
    const bool uris = std::string_view(name) == "text/uri-list";
    g_free(name);
    if (uris) return true;
  }
  return false;
}

void drag_event(ShellWindow& window, std::string_view event) {
  const program_events::FileDrag drag{window.drop.paths, {window.drop.x, window.drop.y}};
  OrderedJson payload;
  write_json_record(payload, drag);
  (void)window.state->shell->emit_to(window.label, event, payload);
}

// A file drag moved or dropped at (x, y): keeps the position; false when the
// drag carries no files and belongs to the engine.
bool follow_file_drag(ShellWindow& window, GdkDragContext* context, gint x, gint y) {
  if (!carries_files(context)) return false;
  // The page's own drags (a link, a picture) stay with the engine; a drag of
  // files out of this window counts while it runs.
  if (gtk_drag_get_source_widget(context) == GTK_WIDGET(window.view) && !is_file_drag_out(window)) return false;
  cancel_pending_leave(window);
  window.drop.x = x;
  window.drop.y = y;
  return true;
}

// Asks once per drag for its paths; they arrive in drag-data-received.
void request_drag_paths(ShellWindow& window, GtkWidget* widget, GdkDragContext* context, guint time) {
  if (window.drop.requested) return;
  window.drop.requested = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

void finish_drop(ShellWindow& window, GdkDragContext* context, guint time) {
  // Only files count: a dropped link without a local path is declined.
  const bool files = !window.drop.paths.empty();
  // What the user dropped is theirs to hand to this window's commands.
  for (const auto& path : window.drop.paths) user_paths::remember(window.label, user_paths::Way::Drop, path);
  if (files) drag_event(window, program_events::kDragDrop);
  gtk_drag_finish(context, files, FALSE, time);
  window.drop.drop_pending = false;
  reset(window.drop);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  ShellWindow& window = as_window(data);
  if (!follow_file_drag(window, context, x, y)) return FALSE;
  if (!window.drop.requested) {
    request_drag_paths(window, widget, context, time);
  } else if (!window.drop.paths.empty()) {
    drag_event(window, program_events::kDragOver);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  ShellWindow& window = as_window(data);
  if (!window.drop.requested) return;
  // Ours: the engine does not see this drag.
  g_signal_stop_emission_by_name(window.view, "drag-data-received");
  const bool first = window.drop.paths.empty();
  window.drop.paths.clear();
  window.drop.paths_known = true;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        window.drop.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (first && !window.drop.paths.empty()) drag_event(window, program_events::kDragEnter);
  if (window.drop.drop_pending) finish_drop(window, context, time);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  ShellWindow& window = as_window(data);
  if (!follow_file_drag(window, context, x, y)) return FALSE;
  if (window.drop.requested && window.drop.paths_known) {
    finish_drop(window, context, time);
  } else {
    window.drop.drop_pending = true;
    request_drag_paths(window, widget, context, time);
  }
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  ShellWindow& window = as_window(data);
  // GTK sends a leave before every drop: a leave counts once no drop has
  // followed it shortly.
  cancel_pending_leave(window);
  window.drop.leave_source = g_timeout_add(
      80,
      [](gpointer pending) -> gboolean {
        ShellWindow& w = as_window(pending);
        w.drop.leave_source = 0;
        if (!w.drop.drop_pending) {
          if (!w.drop.paths.empty()) drag_event(w, program_events::kDragLeave);
          reset(w.drop);
        }
        return G_SOURCE_REMOVE;
      },
      &window);
}

}  // namespace

void connect_file_drop(ShellWindow& window) {
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(&on_drag_motion), &window);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(&on_drag_data_received), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(&on_drag_drop), &window);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(&on_drag_leave), &window);
}

void forget_file_drop(ShellWindow& window) {
  cancel_pending_leave(window);
  user_paths::forget_window(window.label);
}

}  // namespace ivra::desktop
