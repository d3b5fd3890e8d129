#pragma once
// Fakes of the platform services behind global hotkeys, and of the shell's
// application handle, for tests.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.h"
#include "base/json.h"
#include "desktop/app_handle.h"
#include "platform/accessibility.h"
#include "platform/frontmost_app.h"
#include "platform/key_monitor.h"
#include "platform/process_match.h"
#include "platform/url_opener.h"

namespace ivra::testing {

// Records every event sent to the front-end, whether it comes as the shell's
// handle or as the event sink the application makes of it.
class FakeAppHandle final : public desktop::AppHandle, public EventSink {
 public:
  Result<void> emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), to_compact(payload));
    return {};
  }
  Result<void> emit_to(std::string_view, std::string_view event, const OrderedJson& payload) override {
    return emit(event, payload);
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Keeps the handler so a test can press keys; can refuse registration.
class FakeKeyMonitor final : public platform::KeyMonitor {
 public:
  Result<void> start(std::function<void(const platform::KeyEvent&)> handler) override {
    ++starts;
    if (refuse) return fail("refused");
    handlers.push_back(std::move(handler));
    return {};
  }
  void press(std::uint16_t code, std::uint64_t flags = 0) {
    for (auto& handler : handlers) handler(platform::KeyEvent{code, flags});
  }
  // A press of a key the monitor names by its position.
  void press_named(std::string_view name, std::uint64_t flags = 0) {
    for (auto& handler : handlers) handler(platform::KeyEvent{.modifier_flags = flags, .key_name = name});
  }
  bool refuse = false;
  int starts = 0;
  std::vector<std::function<void(const platform::KeyEvent&)>> handlers;
};

class FakeFrontmostApp final : public platform::FrontmostApp {
 public:
  std::optional<platform::FrontApp> frontmost() override { return app; }
  std::optional<platform::FrontApp> app = platform::FrontApp{"com.blackmagic-design.DaVinciResolve", 4242, "resolve"};
};

// An element tree built by the test.
class FakeElement final : public platform::AxElement {
 public:
  explicit FakeElement(std::string role_name, bool settable = false) : role_(std::move(role_name)), settable_(settable) {}
  FakeElement& add(std::shared_ptr<FakeElement> child) {
    children_.push_back(std::move(child));
    return *this;
  }
  std::optional<std::string> role() override { return role_.empty() ? std::nullopt : std::optional(role_); }
  bool value_settable() override { return settable_; }
  std::vector<std::unique_ptr<platform::AxElement>> children() override;

 private:
  std::string role_;
  bool settable_;
  std::vector<std::shared_ptr<FakeElement>> children_;
};

// Hands out a view of a shared element, so the tree outlives each query.
class FakeElementView final : public platform::AxElement {
 public:
  explicit FakeElementView(std::shared_ptr<FakeElement> element) : element_(std::move(element)) {}
  std::optional<std::string> role() override { return element_->role(); }
  bool value_settable() override { return element_->value_settable(); }
  std::vector<std::unique_ptr<platform::AxElement>> children() override { return element_->children(); }

 private:
  std::shared_ptr<FakeElement> element_;
};

inline std::vector<std::unique_ptr<platform::AxElement>> FakeElement::children() {
  std::vector<std::unique_ptr<platform::AxElement>> out;
  for (const auto& child : children_) out.push_back(std::make_unique<FakeElementView>(child));
  return out;
}

class FakeAccessibility final : public platform::Accessibility {
 public:
  bool is_process_trusted() override { return trusted; }
  std::expected<std::unique_ptr<platform::AxElement>, int> focused_element(int) override {
    if (!focused) return std::unexpected(error_code);
    return std::make_unique<FakeElementView>(focused);
  }
  bool trusted = true;
  int error_code = static_cast<int>(platform::AxUnreadable::kNotPublished);
  std::shared_ptr<FakeElement> focused;
};

class FakeProcessMatcher final : public platform::ProcessMatcher {
 public:
  Result<bool> is_running(const std::string& name) override {
    if (unavailable) return fail("cannot list processes");
    return running.contains(name);
  }
  Result<void> kill_all(const std::string& name) override {
    kills.push_back(name);
    return {};
  }
  bool unavailable = false;
  std::map<std::string, bool> running;
  std::vector<std::string> kills;
};

class FakeUrlOpener final : public platform::UrlOpener {
 public:
  Result<void> open_and_wait(const std::string& target) override { return open_detached(target); }
  Result<void> open_detached(const std::string& target) override {
    opened.push_back(target);
    if (failures > 0) {
      --failures;
      return fail("cannot start");
    }
    return {};
  }
  int failures = 0;
  std::vector<std::string> opened;
};

// Puts every fake in place for the lifetime of the object.
struct ScopedHotkeyPlatform {
  ScopedHotkeyPlatform() {
    platform::set_key_monitor_for_testing(&monitor);
    platform::set_frontmost_app_for_testing(&front);
    platform::set_accessibility_for_testing(&ax);
    platform::set_process_matcher_for_testing(&processes);
    platform::set_url_opener_for_testing(&opener);
  }
  ~ScopedHotkeyPlatform() {
    platform::set_key_monitor_for_testing(nullptr);
    platform::set_frontmost_app_for_testing(nullptr);
    platform::set_accessibility_for_testing(nullptr);
    platform::set_process_matcher_for_testing(nullptr);
    platform::set_url_opener_for_testing(nullptr);
  }
  ScopedHotkeyPlatform(const ScopedHotkeyPlatform&) = delete;
  ScopedHotkeyPlatform& operator=(const ScopedHotkeyPlatform&) = delete;

  FakeKeyMonitor monitor;
  FakeFrontmostApp front;
  FakeAccessibility ax;
  FakeProcessMatcher processes;
  FakeUrlOpener opener;
};

}  // namespace ivra::testing
