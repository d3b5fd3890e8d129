#pragma once
// Where a back-end module's events for the front-end go: to every window, or
// to the window of one label. The application hands its own shell to the
// modules through this, so they need not know the shell.

#include <atomic>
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

// A set-once cell holding where events go; empty until set, and events sent
// through it while it is empty go nowhere.
class EventSinkCell {
 public:
  // Keeps the sink unless one is already held.
  void set(EventSink* events) {
    EventSink* expected = nullptr;
    sink_.compare_exchange_strong(expected, events, std::memory_order_acq_rel);
  }
  EventSink* get() const { return sink_.load(std::memory_order_acquire); }

 private:
  std::atomic<EventSink*> sink_{nullptr};
};

}  // namespace ivra
