#include "node/paths.h"

#include <filesystem>

#include "platform/paths.h"

namespace ivra::node::paths {

std::string home_text() {
  auto home = platform::paths::home_dir();
  return home ? home->string() : std::string();
}

}  // namespace ivra::node::paths
