#pragma once
// Posting work to the main thread. Portable code (the file server, the chat clients) takes
// a poster as a value so that tests can run their own loop; the app posts to the GLib main
// context.
#include <functional>

namespace kelvora {

using MainThreadTask = std::function<void()>;
using MainThreadPoster = std::function<void(MainThreadTask)>;

}  // namespace kelvora
