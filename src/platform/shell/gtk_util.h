// Small helpers of the GTK back end: GObject ownership and posting work to the GTK main loop.
#pragma once

#include <functional>
#include <memory>

#include <glib-object.h>

namespace parlavine::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Runs `fn` on the GTK main loop, later, in posting order; never waits. Safe from any thread. An exception
// thrown by `fn` is logged and stops there.
void post_to_main(std::function<void()> fn);

}  // namespace parlavine::shell
