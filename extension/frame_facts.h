#pragma once
// What the engine says about a frame, for deciding whether the document in it may use a
// capability of the app. Page scripts can change none of it.
#include <webkit/webkit-web-process-extension.h>

#include <optional>
#include <string>

namespace kelvora {

// The frame still shows the document whose window `function` belongs to.
bool showsCallingDocument(WebKitFrame* frame, JSCValue* function);

// The address of the document the frame shows now. The engine's frame URI moves to a load's
// address as soon as the load starts and stays there when that load never shows a document
// (a link whose response became a download), so it can name a document the frame never
// showed. The document's own URL cannot: it is read in a script world of our own, whose
// objects page scripts cannot reach or redefine.
std::optional<std::string> shownDocumentURL(WebKitFrame* frame);

}  // namespace kelvora
