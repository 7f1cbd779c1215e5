// Files from the desktop: "kelvora FILE", or a file manager's "open with". GApplication turns
// the arguments into files (relative to the launching process's folder) and, when the app
// already runs, passes them over the session bus to the running one, whose window takes them
// while the new process exits. The page's launch queue keeps them until its consumer is set.
#include "delegate/app_delegate.h"

#include <string>
#include <vector>

namespace kelvora {

void AppDelegate::applicationOpen(GFile** files, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // A file the page can be given is one on this machine; a URI without a local path is not.
    g_autofree char* path = g_file_get_path(files[i]);
    if (path) paths.emplace_back(path);
  }
  // Starts the app at the first launch; brings the window to the front at a later one.
  applicationDidActivate();
  if (!paths.empty()) openLaunchFiles(paths);
}

}  // namespace kelvora
