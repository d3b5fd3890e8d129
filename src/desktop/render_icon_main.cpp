// Writes the program's icon as a PNG file of the given size, for the hicolor
// theme's folders of the install and for the pictures the program carries.
// Usage: ivra-render-icon SIZE OUTPUT.png

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "desktop/app_icon.h"

namespace {

// The SVG rendered square at this many pixels, as PNG bytes; empty when it
// cannot be rendered.
std::string render_png(int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return {};
  gdk_pixbuf_loader_set_size(loader, size, size);
  const std::string_view svg = ivra::desktop::app_icon_svg();
  std::string out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    gchar* buffer = nullptr;
    gsize length = 0;
    if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr)) {
      out.assign(buffer, length);
      g_free(buffer);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ivra-render-icon SIZE OUTPUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const std::string png = size > 0 ? render_png(size) : std::string();
  if (png.empty()) {
    std::fprintf(stderr, "ivra-render-icon: cannot render the icon at %s pixels\n", argv[1]);
    return 1;
  }
  if (auto written = ivra::files::write_file(argv[2], png); !written) {
    std::fprintf(stderr, "ivra-render-icon: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
