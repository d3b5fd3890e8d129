// Stands in for the desktop's file manager on the session bus: it owns
// org.freedesktop.FileManager1 and answers ShowItems, appending one line per
// call to the log file it is given (the URIs, separated by tabs). It prints
// "ready" once the name is its own and runs until it is ended.
// Usage: ivra-fake-file-manager LOG_FILE

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

std::string log_path;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* iter = nullptr;
  const gchar* startup_id = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &startup_id);
  std::string line = method;
  const gchar* uri = nullptr;
  while (g_variant_iter_next(iter, "&s", &uri)) line += std::string("\t") + uri;
  g_variant_iter_free(iter);
  if (FILE* log = std::fopen(log_path.c_str(), "a")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer loop) {
  std::fprintf(stderr, "ivra-fake-file-manager: could not own %s\n", name);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ivra-fake-file-manager LOG_FILE\n");
    return 2;
  }
  log_path = argv[1];
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, loop, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 1;
}
