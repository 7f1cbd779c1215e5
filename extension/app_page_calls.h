#pragma once
// The web-process half of telling the app's own page from every other document when the
// engine asks the view for a print dialog, a window, pointer lock or full screen: every frame's
// print, open, requestPointerLock and full-screen requests are wrapped; those of the main
// frame, while it shows a document of the app's origin, report their begin and end to the
// view. Any other document's full-screen request fails in its own window.
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>

namespace kelvora {

// `serverPort`: the port of the app's own origin (0 trusts no document).
void installAppPageCalls(WebKitWebProcessExtension* extension, std::uint16_t serverPort);

}  // namespace kelvora
