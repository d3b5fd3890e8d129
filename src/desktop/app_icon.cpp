#include "desktop/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace ivra::desktop {

GdkPixbuf* decode_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

void name_program_for_desktop() { g_set_prgname(std::string(kAppIconName).c_str()); }

void use_app_icon_for_windows() {
  // Opening the display names the class after the program, capitalised; the
  // desktop entry's StartupWMClass names it as it is.
  gdk_set_program_class(std::string(kAppIconName).c_str());
  GList* icons = nullptr;
  for (const int size : kAppIconSizes) {
    if (GdkPixbuf* pixbuf = decode_png(app_icon_png(size))) icons = g_list_append(icons, pixbuf);
  }
  // The theme's icon of that name, once installed, wins where the desktop
  // looks icons up by name; the pictures serve a run from the build folder.
  gtk_window_set_default_icon_name(std::string(kAppIconName).c_str());
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace ivra::desktop
