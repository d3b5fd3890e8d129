#include "app/startup.h"

namespace ivra::app {

std::string_view web_content_process_name() { return "com.apple.WebKit.WebContent"; }

std::string_view quit_accelerator() { return "Cmd+Q"; }

}  // namespace ivra::app
