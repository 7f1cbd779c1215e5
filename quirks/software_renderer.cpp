/*
 * Steers GTK to cairo through the environment when this process can open no render node and GTK's
 * minor version lies within the measured range.
 */
#include "quirks/software_renderer.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kelvora {
namespace {

constexpr unsigned kLastMeasuredGtkMinor = 8;

bool hasRenderNode() {
  std::error_code error;
  // With the error_code overload a missing /dev/dri gives an empty range instead of an exception,
  // and so counts as no node.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        g_access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

void applyRendererWorkaround(unsigned gtkMinor) {
  if (gtkMinor > kLastMeasuredGtkMinor || hasRenderNode()) return;
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

}  // namespace kelvora
