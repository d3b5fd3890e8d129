#pragma once
// Which application the user is working in.

#include <optional>
#include <string>

namespace ivra::platform {

struct FrontApp {
  // The bundle identifier; absent when the application has none.
  std::optional<std::string> bundle_id;
  int pid = 0;
  // Linux: the class of the application's active window, as it names itself.
  std::optional<std::string> window_class;
};

class FrontmostApp {
 public:
  virtual ~FrontmostApp() = default;
  // The frontmost application, or nothing when none can be told.
  virtual std::optional<FrontApp> frontmost() = 0;
};

// The platform's answer (Linux: the X11 active window's class and process).
FrontmostApp& frontmost_app();
// Test seam: nullptr restores the platform's answer.
void set_frontmost_app_for_testing(FrontmostApp* app);

}  // namespace ivra::platform
