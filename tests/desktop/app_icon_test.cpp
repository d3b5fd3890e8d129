// The program's icon as the window list and the tray item carry it: pictures
// rendered at build time, decoded without any SVG library.

#include "desktop/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/tray.h"

namespace ivra::desktop {
namespace {

int alpha_at(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* row = gdk_pixbuf_read_pixels(pixbuf) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
  return row[x * gdk_pixbuf_get_n_channels(pixbuf) + 3];
}

std::string own_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

// Each size is a square RGBA picture of the icon: its rounded corner clear,
// its ground opaque.
TEST(AppIcon, EachSizeIsTheSquarePictureWithClearCorners) {
  for (const int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    GdkPixbuf* pixbuf = decode_png(app_icon_png(size));
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    EXPECT_EQ(alpha_at(pixbuf, 0, 0), 0);
    EXPECT_EQ(alpha_at(pixbuf, size - 1, size - 1), 0);
    EXPECT_EQ(alpha_at(pixbuf, size / 2, size / 5), 255);
    g_object_unref(pixbuf);
  }
  EXPECT_TRUE(app_icon_png(24).empty());
  EXPECT_TRUE(app_icon_png(0).empty());
}

TEST(AppIcon, TheTrayItemShowsTheThirtyTwoPixelPicture) {
  const std::string png = default_tray_icon_png();
  GdkPixbuf* pixbuf = decode_png(png);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  g_object_unref(pixbuf);
}

// Every window gets all sizes, and giving them loads no SVG library.
TEST(AppIcon, WindowsGetEverySizeWithoutAnSvgLibrary) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  ASSERT_EQ(own_mappings().find("librsvg"), std::string::npos) << "loaded before the test";
  use_app_icon_for_windows();
  GList* icons = gtk_window_get_default_icon_list();
  std::vector<int> sizes;
  for (GList* item = icons; item != nullptr; item = item->next) {
    sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
  }
  g_list_free(icons);
  EXPECT_EQ(sizes, std::vector<int>(std::begin(kAppIconSizes), std::end(kAppIconSizes)));
  EXPECT_EQ(own_mappings().find("librsvg"), std::string::npos);
}

}  // namespace
}  // namespace ivra::desktop
