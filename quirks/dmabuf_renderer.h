#pragma once
// Engine workaround; README.md here says what it answers and which test shows it.

namespace kelvora {

// WebKitGTK 2.50's DMABUF renderer draws nothing (the view stays the window's background
// colour) where no DRM render node exists, as under Xvfb or in a container without a GPU;
// measured on Debian 12 with Xvfb. There the engine is told to use its older renderer, unless
// the user set WEBKIT_DISABLE_DMABUF_RENDERER either way. GTK then draws with cairo rather
// than GL on the software rasteriser (unless GSK_RENDERER is set). Must run before GTK and
// the engine start.
void applyRendererWorkaround();

}  // namespace kelvora
