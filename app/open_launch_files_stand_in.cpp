// TEMPORARY: stands in for the page's launch queue until the file-handle glue that defines
// AppDelegate::openLaunchFiles is merged; delete this file then.
#include "delegate/app_delegate.h"

namespace kelvora {

void AppDelegate::openLaunchFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) g_message("launch file: %s", path.c_str());
}

}  // namespace kelvora
