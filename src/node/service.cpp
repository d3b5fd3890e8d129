#include "node/service.h"

namespace ivra::node {

NodeToggle::NodeToggle(Seams seams)
    : clock(std::move(seams.clock)),
      process_runner(seams.process_runner),
      fuscript_time_limit(seams.fuscript_time_limit),
      key_monitor_link(std::make_shared<KeyMonitorLink>()),
      api_port(seams.port),
      api_scripts(std::move(seams.api_scripts)) {
  key_monitor_link->target = this;
}

NodeToggle::~NodeToggle() {
  {
    std::lock_guard lock(key_monitor_link->lock);
    key_monitor_link->target = nullptr;
  }
  control_api::stop_http_server(*this);
}

std::chrono::system_clock::time_point NodeToggle::now() const {
  return clock ? clock() : std::chrono::system_clock::now();
}

platform::ProcessRunner& NodeToggle::runner() const {
  return process_runner != nullptr ? *process_runner : platform::process_runner();
}

}  // namespace ivra::node
