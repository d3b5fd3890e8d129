#include "desktop/compositing.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace ivra::desktop {
namespace {

// Mesa's software rasterisers, as their renderer strings name them.
constexpr std::array<std::string_view, 4> kSoftwareRenderers = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};

std::optional<std::string_view> software_renderer(std::string_view renderer) {
  const std::string lower = ascii_lowered(renderer);
  for (const std::string_view name : kSoftwareRenderers) {
    if (lower.find(name) != std::string::npos) return name;
  }
  return std::nullopt;
}

}  // namespace

CompositingChoice choose_compositing(std::optional<std::string_view> forced, const DisplayProbe& probe) {
  std::string passed_over;
  if (forced) {
    if (*forced == "on" || *forced == "off") {
      return {*forced == "on", fmt::format("forced by {}={}", kCompositingSetting, *forced)};
    }
    passed_over = fmt::format(" ({}={} is neither on nor off)", kCompositingSetting, *forced);
  }
  if (!probe.render_device()) return {false, "no DRI render device" + passed_over};
  const auto renderer = probe.renderer();
  if (!renderer || renderer->empty()) return {false, "no GL renderer answered" + passed_over};
  if (const auto software = software_renderer(*renderer)) {
    return {false, fmt::format("software GL ({}){}", *software, passed_over)};
  }
  return {true, fmt::format("GPU ({}){}", *renderer, passed_over)};
}

std::string compositing_log_line(const CompositingChoice& choice) {
  return fmt::format("[webview] compositing {}: {}", choice.on ? "on" : "off", choice.reason);
}

void apply_compositing(WebKitSettings* settings, const CompositingChoice& choice) {
  webkit_settings_set_hardware_acceleration_policy(
      settings, choice.on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

const CompositingChoice& process_compositing() {
  static const CompositingChoice choice = [] {
    const char* forced = std::getenv(std::string(kCompositingSetting).c_str());
    CompositingChoice made =
        choose_compositing(forced != nullptr ? std::optional<std::string_view>(forced) : std::nullopt,
                           system_display_probe());
    std::fprintf(stderr, "%s\n", compositing_log_line(made).c_str());
    return made;
  }();
  return choice;
}

}  // namespace ivra::desktop
