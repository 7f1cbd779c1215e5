#pragma once
// The web-process half of the bridge: gives every frame's window its
// webkit.messageHandlers.kelvora and carries each message, with the engine's facts about the
// frame that holds it, to the app; the app's one reply settles the page's Promise.
#include <webkit/webkit-web-process-extension.h>

namespace kelvora {

void installScriptMessageBridge(WebKitWebProcessExtension* extension);

}  // namespace kelvora
