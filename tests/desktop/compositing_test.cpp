#include "desktop/compositing.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace ivra::desktop {
namespace {

struct Case {
  const char* name;
  std::optional<std::string_view> forced;
  bool render_device;
  std::optional<std::string> renderer;
  const char* line;
};

TEST(Compositing, ChosenFromWhatTheDisplayOffers) {
  const Case cases[] = {
      {"no render device", std::nullopt, false, "llvmpipe (LLVM 15.0.6, 256 bits)",
       "[webview] compositing off: no DRI render device"},
      {"llvmpipe on a device", std::nullopt, true, "llvmpipe (LLVM 15.0.6, 256 bits)",
       "[webview] compositing off: software GL (llvmpipe)"},
      {"softpipe", std::nullopt, true, "softpipe", "[webview] compositing off: software GL (softpipe)"},
      {"the old software rasteriser", std::nullopt, true, "Software Rasterizer",
       "[webview] compositing off: software GL (software rasterizer)"},
      {"a device without GL", std::nullopt, true, std::nullopt, "[webview] compositing off: no GL renderer answered"},
      {"an empty renderer", std::nullopt, true, "", "[webview] compositing off: no GL renderer answered"},
      {"a GPU", std::nullopt, true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)",
       "[webview] compositing on: GPU (AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49))"},
      {"another GPU", std::nullopt, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
       "[webview] compositing on: GPU (Mesa Intel(R) UHD Graphics 620 (KBL GT2))"},
      {"forced on in software", "on", false, std::nullopt,
       "[webview] compositing on: forced by IVRA_WEBVIEW_COMPOSITING=on"},
      {"forced off on a GPU", "off", true, "AMD Radeon RX 6600",
       "[webview] compositing off: forced by IVRA_WEBVIEW_COMPOSITING=off"},
      {"a value that is neither", "yes", true, "AMD Radeon RX 6600",
       "[webview] compositing on: GPU (AMD Radeon RX 6600) (IVRA_WEBVIEW_COMPOSITING=yes is neither on nor off)"},
      {"letter case counts", "OFF", false, std::nullopt,
       "[webview] compositing off: no DRI render device (IVRA_WEBVIEW_COMPOSITING=OFF is neither on nor off)"},
  };
  for (const Case& c : cases) {
    int renderer_asked = 0;
    const DisplayProbe probe{.render_device = [&] { return c.render_device; },
                             .renderer = [&] {
                               ++renderer_asked;
                               return c.renderer;
                             }};
    const CompositingChoice choice = choose_compositing(c.forced, probe);
    EXPECT_EQ(compositing_log_line(choice), c.line) << c.name;
    // GL is only started where a device could make it worth it.
    if (!c.render_device || (c.forced && (*c.forced == "on" || *c.forced == "off"))) {
      EXPECT_EQ(renderer_asked, 0) << c.name;
    }
  }
}

TEST(Compositing, ChoiceBecomesTheViewsPolicy) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  WebKitSettings* settings = webkit_settings_new();
  apply_compositing(settings, {.on = false, .reason = ""});
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  apply_compositing(settings, {.on = true, .reason = ""});
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  g_object_unref(settings);
}

// The system's own probe, on whatever this machine has. Without a render
// device a context can only come from a software rasteriser, which the
// choice must then see as such.
TEST(Compositing, SystemProbeOnThisMachine) {
  const DisplayProbe probe = system_display_probe();
  const auto renderer = probe.renderer();
  if (probe.render_device() || !renderer) GTEST_SKIP() << "a render device, or no EGL here";
  const CompositingChoice choice =
      choose_compositing(std::nullopt, {.render_device = [] { return true; }, .renderer = [&] { return renderer; }});
  EXPECT_FALSE(choice.on) << *renderer;
}

}  // namespace
}  // namespace ivra::desktop
