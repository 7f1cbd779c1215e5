#include "quirks/dmabuf_renderer.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kelvora {
namespace {

bool hasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        g_access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

void applyRendererWorkaround() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr || hasRenderNode()) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  // GTK would draw the window with GL on the software rasteriser: about 130 MB more in this
  // process and slower to start than cairo, which shows the engine's shared-memory frames
  // just as well.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

}  // namespace kelvora
