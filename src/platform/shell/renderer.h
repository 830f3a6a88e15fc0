// Whether the web views should composite: on a software GL renderer (Mesa's llvmpipe or softpipe, or no GL
// at all) compositing redraws the whole window on the CPU for every animation frame, so the shell turns it
// off there and keeps WebKit's default on a real GPU.
//
// The choice is made in steps, cheapest first: the environment (no GL touched), then the EGL device list
// (about 2 ms; no driver loaded), and only when a hardware device exists, the GL_RENDERER of a throwaway
// context on the X display (100 ms and more: run it off the main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlavine::shell {

enum class Compositing {
  library_default,  // leave WebKit's policy alone
  off,              // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
  ask_renderer,     // a hardware device exists: the display's GL_RENDERER decides
};

using EnvLookup = std::function<const char*(const char*)>;

// From the environment alone. WEBKIT_DISABLE_COMPOSITING_MODE set to anything is the user's word and WebKit
// reads it itself: library default (a value other than "0" turns compositing off, "0" keeps it on whatever
// the renderer). LIBGL_ALWAYS_SOFTWARE true, or GALLIUM_DRIVER llvmpipe or softpipe: off. Else nullopt.
std::optional<Compositing> compositing_from_env(const EnvLookup& env);

// From the EGL devices: none, or only Mesa's software device: off; a hardware device: ask_renderer.
Compositing compositing_from_devices();

// Whether a GL_RENDERER text names a software rasteriser.
bool software_renderer(std::string_view gl_renderer);

// GL_RENDERER of an OpenGL ES context made and dropped on the X display named by DISPLAY (through XCB, so
// any thread may call it); nullopt when there is no display or no GL.
std::optional<std::string> query_gl_renderer();

// The whole choice for this process: environment, then devices; ask_renderer is left to the caller, which
// turns compositing off only when query_gl_renderer names a software renderer.
Compositing choose_compositing();

}  // namespace parlavine::shell
