// Files from the desktop: "kelvora FILE", or a file manager's "open with". GApplication turns
// the arguments into files (relative to the launching process's folder) and, when the app
// already runs, passes them over the session bus to the running one, whose window takes them
// while the new process exits. Files wait for the app's own page (core/app/launch_file_queue.h)
// and then go to its launch queue.
#include "core/base/app_origin.h"
#include "delegate/app_delegate.h"

#include <string>
#include <utility>
#include <vector>

namespace kelvora {

void AppDelegate::applicationOpen(GFile** files, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // A file the page can be given is one on this machine; a URI without a local path is not.
    g_autofree char* path = g_file_get_path(files[i]);
    if (path) paths.emplace_back(path);
  }
  std::vector<std::string> now = launchFiles_.add(std::move(paths));
  // Starts the app at the first launch; brings the window to the front at a later one.
  applicationDidActivate();
  if (!now.empty()) openLaunchFiles(now);
}

void AppDelegate::watchPageForLaunchFiles() {
  g_signal_connect(web_, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<AppDelegate*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       self->launchFiles_.pageLeft();
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       const char* uri = webkit_web_view_get_uri(web);
                       std::vector<std::string> paths =
                           self->launchFiles_.pageLoaded(uri && isAppOriginURL(uri, self->port_));
                       if (!paths.empty()) self->openLaunchFiles(paths);
                     }
                   }),
                   this);
}

}  // namespace kelvora
