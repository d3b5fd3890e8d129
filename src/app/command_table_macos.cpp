#include "app/command_table.h"

namespace ivra::app {

std::string_view platform_name() { return "macos"; }

}  // namespace ivra::app
