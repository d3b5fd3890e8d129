// Writes the program's icon as a PNG file of the given size, for the hicolor
// theme's folders of the install.
// Usage: ivra-render-icon SIZE OUTPUT.png

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "desktop/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ivra-render-icon SIZE OUTPUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const std::string png = size > 0 ? ivra::desktop::app_icon_png(size) : std::string();
  if (png.empty()) {
    std::fprintf(stderr, "ivra-render-icon: cannot render the icon at %s pixels\n", argv[1]);
    return 1;
  }
  if (auto written = ivra::files::write_file(argv[2], png); !written) {
    std::fprintf(stderr, "ivra-render-icon: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
