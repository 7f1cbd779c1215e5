#include "core/base/glib_main_thread.h"

#include <glib.h>

#include <memory>

namespace kelvora {

void postTo(GMainContext* context, MainThreadTask task) {
  // An idle source always runs later, even when posted from the context's own thread.
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<MainThreadTask*>(data))();
        return G_SOURCE_REMOVE;
      },
      new MainThreadTask(std::move(task)),
      [](gpointer data) { delete static_cast<MainThreadTask*>(data); });
  g_source_attach(source, context);
}

MainThreadPoster glibMainThreadPoster() {
  return [](MainThreadTask task) { postTo(nullptr, std::move(task)); };
}

}  // namespace kelvora
