#include "platform/shell/renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "base/unicode.h"

namespace parlavine::shell {
namespace {

// Mesa's reading of a boolean variable: 1, y, yes, true.
bool env_true(const char* v) {
  if (!v) return false;
  std::string s = unicode::to_lower(v);
  return s == "1" || s == "y" || s == "yes" || s == "true";
}

bool has_word(const char* list, std::string_view word) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    if (rest.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Drops the context and the display in that order, whatever step failed.
struct EglProbe {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  ~EglProbe() {
    if (display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglTerminate(display);
    eglReleaseThread();
  }
};

}  // namespace

std::optional<Compositing> compositing_from_env(const EnvLookup& env) {
  if (env("WEBKIT_DISABLE_COMPOSITING_MODE")) return Compositing::library_default;
  if (env_true(env("LIBGL_ALWAYS_SOFTWARE"))) return Compositing::off;
  if (const char* driver = env("GALLIUM_DRIVER")) {
    std::string d = unicode::to_lower(driver);
    if (d == "llvmpipe" || d == "softpipe") return Compositing::off;
  }
  return std::nullopt;
}

Compositing compositing_from_devices() {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto device_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  // Without device enumeration nothing cheap can tell: let the renderer decide.
  if (!query_devices || !device_string) return Compositing::ask_renderer;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!query_devices(16, devices, &count)) return Compositing::ask_renderer;
  for (EGLint i = 0; i < count; ++i) {
    if (!has_word(device_string(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
      return Compositing::ask_renderer;
  }
  return Compositing::off;
}

bool software_renderer(std::string_view gl_renderer) {
  std::string r = unicode::to_lower(gl_renderer);
  for (std::string_view name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
    if (r.find(name) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> query_gl_renderer() {
  std::unique_ptr<xcb_connection_t, XcbDisconnect> xcb(xcb_connect(nullptr, nullptr));
  if (!xcb || xcb_connection_has_error(xcb.get())) return std::nullopt;
  if (!has_word(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_platform_xcb")) return std::nullopt;
  const EGLAttrib display_attribs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
  EglProbe probe;
  probe.display = eglGetPlatformDisplay(EGL_PLATFORM_XCB_EXT, xcb.get(), display_attribs);
  if (probe.display == EGL_NO_DISPLAY) return std::nullopt;
  if (!eglInitialize(probe.display, nullptr, nullptr)) {
    probe.display = EGL_NO_DISPLAY;
    return std::nullopt;
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const char* extensions = eglQueryString(probe.display, EGL_EXTENSIONS);
  if (has_word(extensions, "EGL_KHR_no_config_context") && has_word(extensions, "EGL_KHR_surfaceless_context")) {
    probe.context = eglCreateContext(probe.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attribs);
  } else {
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_NONE};
    const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    if (!eglChooseConfig(probe.display, config_attribs, &config, 1, &configs) || configs < 1) return std::nullopt;
    probe.surface = eglCreatePbufferSurface(probe.display, config, surface_attribs);
    if (probe.surface == EGL_NO_SURFACE) return std::nullopt;
    probe.context = eglCreateContext(probe.display, config, EGL_NO_CONTEXT, context_attribs);
  }
  if (probe.context == EGL_NO_CONTEXT) return std::nullopt;
  if (!eglMakeCurrent(probe.display, probe.surface, probe.surface, probe.context)) return std::nullopt;
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* renderer = get_string ? get_string(kGlRenderer) : nullptr;
  if (!renderer) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(renderer));
}

Compositing choose_compositing() {
  if (auto from_env = compositing_from_env([](const char* name) { return std::getenv(name); })) return *from_env;
  return compositing_from_devices();
}

}  // namespace parlavine::shell
