# Writes a C++ source that holds the program's icon pre-rendered as PNG files,
# one per size, so the program never renders the SVG (nor loads an SVG
# library) at run time.
# cmake -DOUTPUT=file.cpp -DSIZES="16;32" -DPNG_DIR=dir -P embed_icon_pngs.cmake
# reads DIR/NxN/ivra-manager.png for each size N.
set(arrays "")
set(cases "")
foreach(size IN LISTS SIZES)
  file(READ ${PNG_DIR}/${size}x${size}/ivra-manager.png hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "constexpr unsigned char kPng${size}[] = {${bytes}};\n")
  string(APPEND cases "    case ${size}:\n      return {reinterpret_cast<const char*>(kPng${size}), sizeof kPng${size}};\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the program's SVG icon at build time.
#include \"desktop/app_icon.h\"

namespace ivra::desktop {
namespace {
${arrays}}  // namespace

std::string_view app_icon_png(int size) {
  switch (size) {
${cases}    default:
      return {};
  }
}

}  // namespace ivra::desktop
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
