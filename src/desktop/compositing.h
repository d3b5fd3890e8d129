#pragma once
// Whether the web views composite their layers with GL. On a display whose GL
// is only a software rasteriser, WebKit's accelerated compositing spends most
// of its time compiling and running shaders on the CPU, and painting without
// it is several times faster; with a real GPU it stays on. The choice is made
// once per process, before the first web view.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace ivra::desktop {

// What the display offers, asked lazily: the GL renderer is only looked up
// when a render device is there.
struct DisplayProbe {
  // Whether the system has a DRI render device (a GPU the web process can use).
  std::function<bool()> render_device;
  // The GL renderer string of a context made the way the web process makes
  // its own; nothing when no context can be made.
  std::function<std::optional<std::string>()> renderer;
};

struct CompositingChoice {
  bool on = false;
  // Why, for the log line.
  std::string reason;
};

// The environment setting that forces the choice: "on" or "off".
inline constexpr std::string_view kCompositingSetting = "IVRA_WEBVIEW_COMPOSITING";

// forced is the value of the environment setting, if set. A value other than
// "on" or "off" is passed over (the reason says so) and the display decides.
CompositingChoice choose_compositing(std::optional<std::string_view> forced, const DisplayProbe& probe);

// "[webview] compositing off: software GL (llvmpipe)" and the like.
std::string compositing_log_line(const CompositingChoice& choice);

// The web view settings' hardware-acceleration policy for the choice.
void apply_compositing(WebKitSettings* settings, const CompositingChoice& choice);

// The probe of this system's display.
DisplayProbe system_display_probe();

// The choice for this process: made from the environment setting and the
// system's probe at the first call, which also logs it; later calls give
// the same choice.
const CompositingChoice& process_compositing();

}  // namespace ivra::desktop
