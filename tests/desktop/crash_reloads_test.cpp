#include "desktop/crash_reloads.h"

#include <gtest/gtest.h>

namespace ivra::desktop {
namespace {

using std::chrono::seconds;

TEST(CrashReloads, AFewEndsInARowAreReloadedThenTheWindowStops) {
  CrashReloads reloads;
  const auto start = CrashReloads::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(reloads.may_reload(start));
  EXPECT_TRUE(reloads.may_reload(start + seconds(5)));
  EXPECT_FALSE(reloads.may_reload(start + seconds(10)));
  EXPECT_FALSE(reloads.may_reload(start + seconds(11)));
}

TEST(CrashReloads, EndsFarApartAreAlwaysReloaded) {
  CrashReloads reloads;
  auto at = CrashReloads::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(reloads.may_reload(at)) << i;
    at += CrashReloads::kSpan;
  }
}

TEST(CrashReloads, TheWindowSaysWhyAndOffersTheSamePageAgain) {
  const std::string html = crash_page_html("crashed", "ivra://localhost/index.html?window=plugin-detail&x=\"<");
  EXPECT_NE(html.find("This window stopped working"), std::string::npos);
  EXPECT_NE(html.find("(last time: crashed)"), std::string::npos);
  EXPECT_NE(html.find("href=\"ivra://localhost/index.html?window=plugin-detail&amp;x=&quot;&lt;\""), std::string::npos);
}

}  // namespace
}  // namespace ivra::desktop
