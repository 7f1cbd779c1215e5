#include "core/base/glib_main_thread.h"

#include <glib.h>

#include <memory>

namespace kelvora {

MainThreadPoster glibMainThreadPoster() {
  return [](MainThreadTask task) {
    auto* heap = new MainThreadTask(std::move(task));
    // An idle source always runs later, even when posted from the main thread itself.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<MainThreadTask*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<MainThreadTask*>(data); });
  };
}

}  // namespace kelvora
