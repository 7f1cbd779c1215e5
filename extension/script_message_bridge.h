#pragma once
// The web-process half of the bridge: gives every frame's window its
// webkit.messageHandlers.kelvora and carries each message, with the engine's facts about the
// frame that holds it, to the app; the app's one reply settles the page's Promise.
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>

namespace kelvora {

// `serverPort` is the port of the app's own origin, the only one whose main-frame document
// may use the bridge.
void installScriptMessageBridge(WebKitWebProcessExtension* extension, std::uint16_t serverPort);

}  // namespace kelvora
