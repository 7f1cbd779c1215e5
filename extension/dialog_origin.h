#pragma once
// The web-process half of telling which document asks for a script dialog: every frame's
// alert, confirm and prompt put a sealed note of the engine's facts about the calling frame
// in front of their message, for the app to read and take off again.
#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace kelvora {

// `seal` is the app's secret for this run; without one nothing is noted and every dialog
// counts as from an unknown document.
void installDialogOrigin(WebKitWebProcessExtension* extension, std::string seal);

}  // namespace kelvora
