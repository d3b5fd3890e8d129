#pragma once
// The shell's application handle as the event sink of the back-end modules.

#include "base/event_sink.h"
#include "desktop/app_handle.h"

namespace ivra::app {

class AppHandleEvents final : public EventSink {
 public:
  explicit AppHandleEvents(desktop::AppHandle& app) : app_(app) {}
  Result<void> emit(std::string_view event, const OrderedJson& payload) override { return app_.emit(event, payload); }
  Result<void> emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override {
    return app_.emit_to(label, event, payload);
  }

 private:
  desktop::AppHandle& app_;
};

}  // namespace ivra::app
