#include "desktop/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace ivra::desktop {
namespace {

GdkPixbuf* render(int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, size, size);
  const std::string_view svg = app_icon_svg();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::string app_icon_png(int size) {
  GdkPixbuf* pixbuf = render(size);
  if (pixbuf == nullptr) return {};
  gchar* buffer = nullptr;
  gsize length = 0;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr)) {
    out.assign(buffer, length);
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return out;
}

void name_program_for_desktop() { g_set_prgname(std::string(kAppIconName).c_str()); }

void use_app_icon_for_windows() {
  // Opening the display names the class after the program, capitalised; the
  // desktop entry's StartupWMClass names it as it is.
  gdk_set_program_class(std::string(kAppIconName).c_str());
  GList* icons = nullptr;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    if (GdkPixbuf* pixbuf = render(size)) icons = g_list_append(icons, pixbuf);
  }
  // The theme's icon of that name, once installed, wins where the desktop
  // looks icons up by name; the pictures serve a run from the build folder.
  gtk_window_set_default_icon_name(std::string(kAppIconName).c_str());
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace ivra::desktop
