#pragma once
// Which document asked for a script dialog. The engine's dialog request does not say, so the
// web-process extension puts a sealed note of the asking frame in front of the dialog's
// message: the seal is a random text the app hands only to the extension, so a page that
// gets around the extension's functions cannot forge the note, and a dialog without one
// counts as coming from an unknown document.
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct ScriptDialogSource {
  bool mainFrame = false;
  std::string origin;  // the document's origin as the engine serialises it; "null" when opaque

  bool operator==(const ScriptDialogSource&) const = default;
};

// The note the extension puts in front of the page's text.
std::string sealScriptDialogSource(std::string_view seal, const ScriptDialogSource& source);

struct OpenedScriptDialogMessage {
  std::optional<ScriptDialogSource> source;  // nothing: no valid note
  std::string_view text;                     // the page's own text
};

// Takes the note off a dialog's message. An empty seal opens nothing.
OpenedScriptDialogMessage openScriptDialogMessage(std::string_view seal, std::string_view message);

// The first line a dialog shows so it cannot pose as the app: nothing for a document of the
// app's own origin, else the asking origin, or that it is unknown.
std::optional<std::string> scriptDialogOriginLine(const std::optional<ScriptDialogSource>& source,
                                                  std::string_view appOrigin);

}  // namespace kelvora
