#include "app/command_table.h"

namespace ivra::app {

std::string_view platform_name() { return "linux"; }

}  // namespace ivra::app
