#include "desktop/crash_reloads.h"

#include <fmt/format.h>

namespace ivra::desktop {
namespace {

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool CrashReloads::may_reload(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kSpan) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < kLimit;
}

std::string crash_page_html(std::string_view why, std::string_view page) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>IVRA Manager</title></head>"
      "<body style=\"background:#050608;color:#f7f7f2;font:13px sans-serif;padding:48px\">"
      "<h1 style=\"font-size:15px\">This window stopped working</h1>"
      "<p>Its page ended {} times within a minute (last time: {}), so it is not loaded again on its own. "
      "Your add-ons and Resolve's folders are not affected.</p>"
      "<p><a style=\"color:#a7c4cf\" href=\"{}\">Try again</a></p></body></html>",
      CrashReloads::kLimit, html_escaped(why), html_escaped(page));
}

}  // namespace ivra::desktop
