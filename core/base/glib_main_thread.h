#pragma once
#include "core/base/main_thread.h"

#include <glib.h>

namespace kelvora {

// A poster that runs each task on the GLib main context (the default one), in post order.
MainThreadPoster glibMainThreadPoster();

// Runs `task` later on the thread that runs `context` (the default main context when null),
// after the tasks posted there before it; also when posted from that thread itself.
void postTo(GMainContext* context, MainThreadTask task);

}  // namespace kelvora
