#pragma once
// The web-process half of file access: gives every frame's window the pickers, handles,
// writers and launch queue (extension/file_access_script.h) and carries each request, with
// the engine's facts about the frame, to the app. Bytes never go through the messages: the
// app hands over a descriptor, which this side maps (reads) or writes into (writers).
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>

namespace kelvora {

// `serverPort`: the port of the app's own origin, the only one whose main-frame document is
// given any file.
void installFileAccess(WebKitWebProcessExtension* extension, std::uint16_t serverPort);

}  // namespace kelvora
