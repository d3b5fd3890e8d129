// ivra-web-types: writes the page's TypeScript declarations of command and
// facility names.
//
//   ivra-web-types FILE...   writes each FILE whose content differs
//   ivra-web-types           prints the declarations to standard output

#include <cstdio>

#include "app/web_types.h"

int main(int argc, char** argv) {
  using namespace ivra;
  const auto text = app::web_types_typescript();
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message.c_str());
    return 1;
  }
  if (argc == 1) {
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const auto written = app::write_if_changed(argv[i], *text);
    if (!written) {
      std::fprintf(stderr, "Failed to write %s: %s\n", argv[i], written.error().message.c_str());
      return 1;
    }
    if (*written) std::fprintf(stderr, "ivra-web-types: wrote %s\n", argv[i]);
  }
  return 0;
}
