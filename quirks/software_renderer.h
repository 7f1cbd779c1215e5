#pragma once
// Library workaround; README.md here says what it answers and how it was measured.

namespace kelvora {

// GTK 4.8 draws its windows with GL even where no DRM render node exists (under Xvfb, in a
// container without a GPU), which means the software rasteriser: the UI process then holds
// about 140 MB more than with cairo, which shows the engine's frames just as well. There GTK
// is told to use cairo, unless the user chose a renderer (GSK_RENDERER). `gtkMinor` is
// gtk_get_minor_version(): only 4.8 was measured, later GTK keeps its own choice. Must run
// before GTK starts.
void applyRendererWorkaround(unsigned gtkMinor);

}  // namespace kelvora
