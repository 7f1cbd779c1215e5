#include "desktop/open_uri.h"

#include <gio/gio.h>

namespace kelvora {

void openWithDefaultHandler(const std::string& uri) {
  // Asynchronous: the launch may wait on D-Bus activation, the main loop must not.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        // Nobody to tell: a URL no application takes is simply not opened.
        g_autoptr(GError) error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
      },
      nullptr);
}

}  // namespace kelvora
