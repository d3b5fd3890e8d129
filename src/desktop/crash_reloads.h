#pragma once
// How often a window's page is loaded again after its web process ended. A
// page that takes its process down every time it loads (a huge answer, a
// fault of the engine) would otherwise be reloaded for ever; after a few
// ends in a row the window says why instead.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace ivra::desktop {

class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // Records one end of the web process at `now`. True while fewer than
  // kLimit ends fell within the last kSpan, so the page may load again.
  bool may_reload(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// The page shown in place of a page that keeps ending its web process.
// `why` names the last reason; `page` is the address that "Try again" loads.
std::string crash_page_html(std::string_view why, std::string_view page);

}  // namespace ivra::desktop
