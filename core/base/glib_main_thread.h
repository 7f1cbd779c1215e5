#pragma once
#include "core/base/main_thread.h"

namespace kelvora {

// A poster that runs each task on the GLib main context (the default one), in post order.
MainThreadPoster glibMainThreadPoster();

}  // namespace kelvora
