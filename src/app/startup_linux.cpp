#include "app/startup.h"

namespace ivra::app {

// WebKitGTK's web-content process.
std::string_view web_content_process_name() { return "WebKitWebProcess"; }

std::string_view quit_accelerator() { return "Ctrl+Q"; }

}  // namespace ivra::app
