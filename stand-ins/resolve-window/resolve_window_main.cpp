// A stand-in for Resolve's main window on Linux: a GTK window of class
// "resolve" holding a text field and a button. GTK gives the window its
// process id (_NET_WM_PID) and publishes its widgets on the accessibility
// bus by itself.
//
// Usage: ivra-resolve-window entry|button
// The argument names the widget that holds the focus. Once the window is on
// show it prints "window <X id>"; every change of the field's text prints
// "text <text>".

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void print_line(const char* word, const char* value) {
  std::printf("%s %s\n", word, value);
  std::fflush(stdout);
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  char id[32];
  std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  print_line("window", id);
  return FALSE;
}

void on_changed(GtkEditable* field, gpointer) { print_line("text", gtk_entry_get_text(GTK_ENTRY(field))); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "entry") != 0 && std::strcmp(argv[1], "button") != 0)) {
    std::fprintf(stderr, "usage: ivra-resolve-window entry|button\n");
    return 2;
  }
  g_set_prgname("resolve");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "DaVinci Resolve");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* field = gtk_entry_new();
  GtkWidget* button = gtk_button_new_with_label("Apply");
  gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(field, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(std::strcmp(argv[1], "entry") == 0 ? field : button);
  gtk_main();
  return 0;
}
