// The display probe of a Linux system: DRI render nodes under /dev/dri, and
// the renderer of a GL ES context on Mesa's surfaceless EGL platform, which
// takes the same device the web process takes (or the software rasteriser
// when it has none).

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <filesystem>
#include <string>

#include "desktop/compositing.h"

namespace ivra::desktop {
namespace {

bool has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::optional<std::string> surfaceless_renderer() {
  if (!epoxy_has_egl()) return std::nullopt;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer;
  // A surfaceless display may offer no configuration at all; a context
  // without one is enough to ask for the renderer.
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = EGL_NO_CONFIG_KHR;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs == 0) config = EGL_NO_CONFIG_KHR;
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace

DisplayProbe system_display_probe() { return {.render_device = &has_render_node, .renderer = &surfaceless_renderer}; }

}  // namespace ivra::desktop
