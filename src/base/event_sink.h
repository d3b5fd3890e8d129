#pragma once
// Where a back-end module's events for the front-end go: to every window, or
// to the window of one label. The application hands its own shell to the
// modules through this, so they need not know the shell.

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ivra {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Result<void> emit(std::string_view event, const OrderedJson& payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) = 0;
};

}  // namespace ivra
