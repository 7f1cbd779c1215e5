/*
 * Writes and reads the note in front of a dialog's text: seal, separator, 'M' or 'S', origin,
 * separator. The sealing and opening functions must agree on this layout. The source recovered
 * from it then decides which origin line the dialog shows.
 */
#include "core/webview/script_dialog_source.h"

#include "core/webview/dialog_texts.h"

namespace kelvora {
namespace {

constexpr char kSeparator = '\x1f';  // never part of an origin

}  // namespace

std::string sealScriptDialogSource(std::string_view seal, const ScriptDialogSource& source) {
  std::string note(seal);
  note += kSeparator;
  note += source.mainFrame ? 'M' : 'S';
  note += source.origin;
  note += kSeparator;
  return note;
}

OpenedScriptDialogMessage openScriptDialogMessage(std::string_view seal, std::string_view message) {
  // Returned as it stands when a check fails: no source and the whole message as text. The text is
  // a view into `message`, which must outlive it.
  OpenedScriptDialogMessage opened{std::nullopt, message};
  if (seal.empty() || !message.starts_with(seal)) return opened;
  std::string_view rest = message.substr(seal.size());
  if (rest.size() < 2 || rest[0] != kSeparator || (rest[1] != 'M' && rest[1] != 'S')) return opened;
  const std::size_t end = rest.find(kSeparator, 2);
  if (end == std::string_view::npos) return opened;
  opened.source = ScriptDialogSource{rest[1] == 'M', std::string(rest.substr(2, end - 2))};
  opened.text = rest.substr(end + 1);
  return opened;
}

std::optional<std::string> scriptDialogOriginLine(const std::optional<ScriptDialogSource>& source,
                                                  std::string_view appOrigin) {
  // An embedded frame of the app's own origin gets no line either; mainFrame only chooses the
  // wording below.
  if (source && source->origin == appOrigin) return std::nullopt;
  // An opaque origin (sandboxed frame, data: document) names nobody.
  if (!source || source->origin.empty() || source->origin == "null") {
    return std::string(dialog_texts::kUnknownOriginLine);
  }
  std::string_view shown = source->origin;
  // Plain http is the common case here; its scheme would only add noise.
  if (shown.starts_with("http://")) shown.remove_prefix(7);
  std::string line(dialog_texts::kOriginLineBefore);
  line += shown;
  line +=
      source->mainFrame ? dialog_texts::kOriginLineAfterPage : dialog_texts::kOriginLineAfterFrame;
  return line;
}

}  // namespace kelvora
