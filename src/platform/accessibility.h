#pragma once
// The accessibility queries that tell whether the user is typing into a text
// field of the frontmost application.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivra::platform {

// One user-interface element of another application. Children are owned by
// the caller and stay valid as long as it keeps them.
class AxElement {
 public:
  virtual ~AxElement() = default;
  virtual std::optional<std::string> role() = 0;
  // Whether the element's value can be set (an editable element).
  virtual bool value_settable() = 0;
  virtual std::vector<std::unique_ptr<AxElement>> children() = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether this process may query other applications' elements.
  virtual bool is_process_trusted() = 0;
  // The focused element of the application with this process id, or the
  // accessibility error code (on Linux one of AxUnreadable).
  virtual std::expected<std::unique_ptr<AxElement>, int> focused_element(int pid) = 0;
};

// Linux: why the desktop's accessibility bus could not name an application's
// focused element.
enum class AxUnreadable : int {
  kNoBus = 1,         // no accessibility bus runs on this desktop
  kNotPublished = 2,  // the application publishes nothing on the bus
  kNoFocus = 3,       // it publishes no focused element
  kTimedOut = 4,      // the bus did not answer within the deadline
};
// The reason in words, for the log; empty for a code that is none of them.
std::string_view ax_unreadable_text(int code);

Accessibility& accessibility();
// Test seam: nullptr restores the platform's accessibility.
void set_accessibility_for_testing(Accessibility* accessibility);

}  // namespace ivra::platform
